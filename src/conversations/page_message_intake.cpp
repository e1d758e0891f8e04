#include "conversations/page_message_intake.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/hashing.h"
#include "common/time_text.h"
#include "conversations/message_baseline_store.h"
#include "conversations/send_health.h"
#include "db/audit_writer.h"
#include "db/row_list.h"
#include "runtime/service_status_report.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kEntityType = "platform_account";
constexpr std::string_view kIngestFailedAction = "platform.message_ingest_failed";
constexpr std::string_view kDomAdapterVersion = "dom-v1";

// Every cycle reads the open conversation's panel again, mostly as it was;
// the row is written only when the panel differs from the one stored.
constexpr std::string_view kContextSql =
    "UPDATE conversations SET platform_context_json = ?2 WHERE id = ?1 AND platform_context_json IS NOT ?2";

// A SEND_READY account has proven more than reading; it keeps its state and
// capabilities. ?1 id, ?2 capabilities, ?3 the adapter version, ?4 now.
constexpr std::string_view kAccountCapabilitySql = R"sql(
UPDATE platform_accounts SET
  adapter_state = CASE WHEN adapter_state = 'SEND_READY' THEN adapter_state ELSE 'DRAFT_READY' END,
  adapter_stage = ?3,
  adapter_version = ?3,
  capabilities_json = CASE WHEN adapter_state = 'SEND_READY' THEN capabilities_json ELSE ?2 END,
  updated_at = ?4
WHERE id = ?1
)sql";

// Reads the account's adapter state as just written. Only a store that is
// still running is touched: the seller may have stopped it while this cycle
// read its page, and the cycle must not start it again. ?1 id, ?2 now, ?3
// the text of a sending store whose latest replies went unconfirmed, which
// it keeps (conversations/send_health.h).
constexpr std::string_view kStoreRunningSql = R"sql(
UPDATE stores SET
  runtime_state = CASE WHEN account.adapter_state = 'SEND_READY' THEN 'RUNNING_SEND' ELSE 'RUNNING_DRAFT' END,
  health_message = CASE WHEN account.adapter_state = 'SEND_READY' AND health_message = ?3 THEN ?3
    WHEN account.adapter_state = 'SEND_READY' THEN '平台消息读取与发送回执已核验，后台自动接待中'
    ELSE '平台客户消息已读通，AI 草稿后台生成中' END,
  runtime_updated_at = ?2,
  updated_at = ?2,
  last_heartbeat = ?2
FROM (SELECT (SELECT adapter_state FROM platform_accounts WHERE id = ?1) AS adapter_state) AS account
WHERE primary_account_id = ?1 AND running = 1
)sql";

// The other enabled accounts of the account's store signed in to the same
// platform shop (the same account reference, not empty): their windows
// show the same buyers' conversations under the same ids.
constexpr std::string_view kTwinAccountsSql = R"sql(
SELECT twin.id FROM platform_accounts twin JOIN platform_accounts self ON self.id = ?1
WHERE twin.store_id = self.store_id AND twin.id <> self.id AND twin.enabled = 1
  AND twin.platform = self.platform AND self.account_ref <> '' AND twin.account_ref = self.account_ref
ORDER BY twin.id
)sql";
constexpr std::string_view kTakenByTwinAction = "platform.message_taken_by_other_account";

// The twin account that already took this take of the bubble, if any: the
// same message read through another window of the store.
Result<std::optional<std::string>> twin_that_took(db::DbConnection& connection,
                                                  std::span<const std::string> twins, const PageReading& reading,
                                                  const DomMessage& message, std::uint64_t take) {
  for (const std::string& twin : twins) {
    const std::string twin_key = platform_message_take_key(twin, reading.conversation_id, message.identity, take);
    if (LUMORA_TRY(message_is_stored(connection, twin_key))) return std::optional<std::string>(twin);
  }
  return std::optional<std::string>();
}

void write_ingest_failure(db::DbConnection& connection, std::string_view account_id, const DomMessage& message,
                          std::string_view error) {
  const json::Value detail = json::Value::object({
      {"sequenceKey", json::Value(message.identity)},
      {"createdAt", json::Value(message.created_at)},
      {"occurrence", json::Value(message.occurrence)},
      // The baseline written before the intake already counts this bubble
      // as seen, so no later cycle takes it again by itself.
      {"watermarkAdvanced", json::Value(true)},
      {"automaticRetry", json::Value(false)},
      {"error", json::Value(error)},
  });
  (void)db::write_audit_event(connection, kIngestFailedAction, kEntityType, account_id, detail);
}

void record_draft_capability(db::DbConnection& connection, std::string_view account_id) {
  const std::string now = now_text();
  (void)db::execute_sql(connection, kAccountCapabilitySql,
                        {db::SqlValue(account_id), db::SqlValue(kDraftReadyCapabilities),
                         db::SqlValue(kDomAdapterVersion), db::SqlValue(now)});
  (void)db::execute_sql(connection, kStoreRunningSql,
                        {db::SqlValue(account_id), db::SqlValue(now), db::SqlValue(kUnconfirmedSendsHealth)});
}

}  // namespace

std::string platform_conversation_key(std::string_view account_id, std::string_view external_conversation_id) {
  return std::string(kPlatformConversationKeyPrefix) + fnv1a64_fields_hex({account_id, external_conversation_id});
}

Result<MessageTake> new_page_message_key(db::DbConnection& connection, std::string_view account_id,
                                         const PageReading& reading, const DomMessage& message,
                                         bool new_by_position) {
  // A platform id names one message whatever the page shows; seen again, it
  // is the same message.
  if (!new_by_position || message.platform_message_id) {
    return MessageTake{.key = platform_message_key(account_id, reading.conversation_id, message.identity), .take = 1};
  }
  return next_platform_message_take_key(connection, account_id, reading.conversation_id, message.identity);
}

conversations::SimulateIncomingInput page_message_input(const ReadySessionAccount& account,
                                                        const PageReading& reading, const DomMessage& message,
                                                        std::string idempotency_key) {
  conversations::SimulateIncomingInput input;
  input.store_id = account.store_id;
  input.customer_name =
      reading.customer_name.empty() ? std::string(kDefaultPageCustomerName) : reading.customer_name;
  input.text = message.text;
  input.account_id = account.account_id;
  input.customer_ref = reading.customer_ref;
  input.product_title = reading.product_title;
  input.idempotency_key = std::move(idempotency_key);
  input.conversation_id = platform_conversation_key(account.account_id, reading.conversation_id);
  input.external_conversation_id = reading.conversation_id;
  return input;
}

bool ingest_page_messages(command::AppState& state, db::DbConnection& connection, const ReadySessionAccount& account,
                          const PageReading& reading, const SequenceStage& stage) {
  if (!sequence_check_applies(account.store_running != 0, reading)) return false;
  // A check that could not store the reading's baseline took in nothing.
  if (stage.failure) runtime::report_reception_outcome(state.db_path(), connection, stage.failure);
  const std::string conversation_id = platform_conversation_key(account.account_id, reading.conversation_id);

  bool handed_over = false;
  if (stage.outcome) {
    // A buyer whose chat two windows of the store show is taken in (and
    // answered) once, by whichever window read the message first.
    std::vector<std::string> twins;
    if (!stage.outcome->new_messages.empty()) {
      auto found = db::query_rows(connection, kTwinAccountsSql, {db::SqlValue(account.account_id)}, db::text_column0);
      if (found) twins = std::move(*found);
    }
    // One at a time in page order, so the processor sees the buyer's order.
    for (const DomMessage& message : stage.outcome->new_messages) {
      if (message.direction != kInboundDirection) continue;
      auto key = new_page_message_key(connection, account.account_id, reading, message,
                                      stage.outcome->is_new_by_position(message));
      if (key && !twins.empty()) {
        auto twin = twin_that_took(connection, twins, reading, message, key->take);
        if (!twin) {
          key = fail(twin.error());
        } else if (*twin) {
          // The pass-over uses up this account's take too, so its next take
          // of the text names the twin's next one: the buyer's later copy is
          // new to both windows.
          auto recorded = record_take_passed_over(connection, key->key, **twin);
          (void)db::write_audit_event(connection, kTakenByTwinAction, kEntityType, account.account_id,
                                      json::Value::object({{"externalConversationId", reading.conversation_id},
                                                           {"sequenceKey", message.identity},
                                                           {"takenByAccountId", **twin}}));
          if (!recorded) write_ingest_failure(connection, account.account_id, message, recorded.error());
          continue;
        }
      }
      if (!key) {
        write_ingest_failure(connection, account.account_id, message, key.error());
        continue;
      }
      auto processed = conversations::process_incoming_message(
          state, connection, page_message_input(account, reading, message, std::move(key->key)),
          /*from_platform=*/true, InboxReceipt::kBeforeIntake);
      handed_over = true;
      // What the processor made of the message (a duplicate, a stopped
      // store, a decision) is its own business; only a failure is recorded.
      if (!processed) write_ingest_failure(connection, account.account_id, message, processed.error());
    }
    if (handed_over) (void)clear_pending_intake(connection, account.account_id, reading.conversation_id);
  }

  (void)db::execute_sql(connection, kContextSql,
                        {db::SqlValue(conversation_id),
                         db::SqlValue(json::to_text(reading.messaging))});
  if (handed_over) record_draft_capability(connection, account.account_id);
  return handed_over;
}

}  // namespace lumora::conversations
