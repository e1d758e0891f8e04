#include "jd_client/jd_message_ingest.h"

#include <algorithm>
#include <set>

#include "conversations/intake_steps.h"
#include "conversations/message_baseline_store.h"
#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/constraint_failure.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"
#include "db/write_scope.h"
#include "domain/message_texts.h"
#include "jd_client/jd_watermark.h"

namespace lumora::jd_client {
namespace {

constexpr std::string_view kAccountEntity = "platform_account";
constexpr std::string_view kBaselinedAction = "platform.jd_watermark_baselined";
constexpr std::string_view kBurstContextAction = "platform.jd_burst_context_recorded";
constexpr std::string_view kIngestFailedAction = "platform.message_ingest_failed";
constexpr std::string_view kIngestSource = "JD_CDP_STABLE_MID";
constexpr std::string_view kBurstSavepoint = "jd_burst_context";

constexpr std::string_view kMessageStoredSql = "SELECT 1 FROM messages WHERE idempotency_key = ?1 LIMIT 1";
constexpr std::string_view kConversationExistsSql = "SELECT 1 FROM conversations WHERE id = ?1";
// The replies this program handed to the client in the conversation.
constexpr std::string_view kHandedRepliesSql =
    "SELECT text FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND' "
    "AND status IN ('SENT', 'SEND_UNCONFIRMED')";
// ?1 id, ?2 store, ?3 customer name, ?4 text, ?5 now, ?6 account, ?7 external conversation id,
// ?8 customer reference.
constexpr std::string_view kInsertConversationSql = R"sql(
INSERT INTO conversations (id, store_id, customer_name, customer_ref, product_title, mode, status, last_message,
                           draft, confidence, decision_source, last_activity, unread_count, platform_account_id,
                           external_conversation_id, created_at)
VALUES (?1, ?2, ?3, ?8, '未关联商品', 'AUTO', 'WAITING', ?4, '', NULL, 'JD_BURST_CONTEXT', ?5, 1, ?6, ?7, ?5)
)sql";
// The buyer wrote again. An earlier message of a burst is context only: it
// never changes how the conversation is handled (a paused conversation
// stays paused, one a person took over stays theirs), so the newest message
// is decided exactly as a single one would be. A conversation that answers
// itself waits for the reply the newest message will get.
constexpr std::string_view kUpdateConversationSql = R"sql(
UPDATE conversations SET status = CASE WHEN mode = 'AUTO' THEN 'WAITING' ELSE status END, last_message = ?2,
                         decision_source = CASE WHEN mode = 'AUTO' THEN 'JD_BURST_CONTEXT' ELSE decision_source END,
                         last_activity = ?3, unread_count = unread_count + 1
WHERE id = ?1
)sql";
// ?1 id, ?2 conversation, ?3 sender, ?4 text, ?5 key, ?6 now.
constexpr std::string_view kInsertMessageSql = R"sql(
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, idempotency_key,
                      created_at)
VALUES (?1, ?2, 'INBOUND', ?3, ?4, 'RECEIVED', 'CUSTOMER', NULL, ?5, ?6)
)sql";

using Candidate = std::pair<std::uint64_t, desktop::JdMessage>;

Result<bool> row_exists(db::DbConnection& connection, std::string_view sql, std::string_view value) {
  const auto found = LUMORA_TRY(db::query_optional_row(connection, sql, {db::SqlValue(value)}, db::int_column0));
  return found.has_value();
}

// The buyer messages with a stable id, ascending; of equal ids only the
// first in page order counts.
std::vector<Candidate> ingest_candidates(std::span<const desktop::JdMessage> messages) {
  std::vector<Candidate> candidates = jd_inbound_mid_pairs(messages);
  std::ranges::stable_sort(candidates, {}, &Candidate::first);
  const auto repeated = std::ranges::unique(candidates, {}, &Candidate::first);
  candidates.erase(repeated.begin(), repeated.end());
  return candidates;
}

// The newest stable id among the messages the seller wrote in the client.
// A reply this program sent there answered what had been taken before it,
// not what the buyer wrote while it was on its way (the client numbers it
// after those), so it is passed over: its text is one the conversation
// holds as a reply handed to the client.
Result<std::optional<std::uint64_t>> newest_seller_mid(db::DbConnection& connection, std::string_view conversation_id,
                                                       std::span<const desktop::JdMessage> messages,
                                                       std::uint64_t mark) {
  std::vector<std::pair<std::uint64_t, std::string>> outbound;
  for (const desktop::JdMessage& message : messages) {
    if (message.direction != kOutboundDirection) continue;
    if (const auto mid = jd_stable_mid(message); mid && *mid > mark) outbound.emplace_back(*mid, message.text);
  }
  if (outbound.empty()) return std::nullopt;
  const auto handed =
      LUMORA_TRY(db::query_rows(connection, kHandedRepliesSql, {db::SqlValue(conversation_id)}, db::text_column0));
  std::set<std::string> ours;
  for (const std::string& text : handed) ours.insert(collapse_white_space(text));
  std::optional<std::uint64_t> newest;
  for (const auto& [mid, text] : outbound) {
    if (ours.contains(collapse_white_space(text))) continue;
    if (!newest || mid > *newest) newest = mid;
  }
  return newest;
}

// A buyer seen for the first time: only its newest message is marked, so
// the history the client shows is never answered. The mark and its audit
// event commit together; when either fails neither stands and the next
// round baselines again.
Status baseline_watermark(db::DbConnection& connection, const JdIngestSession& session, std::string_view key,
                          std::uint64_t watermark) {
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  LUMORA_TRY(store_meta_unsigned(connection, key, watermark));
  const json::Value detail = json::Value::object({
      {"customerRef", json::Value(session.customer_key)},
      {"watermark", json::Value(watermark)},
      {"historicalMessagesReplayed", json::Value(false)},
  });
  LUMORA_TRY(db::write_audit_event(connection, kBaselinedAction, kAccountEntity, session.account_id, detail));
  return db::with_error_text(transaction.commit());
}

void report_message_failure(db::DbConnection& connection, const JdIngestSession& session, const desktop::JdMessage& message,
                            std::string_view error) {
  const json::Value detail = json::Value::object({
      {"source", json::Value(kIngestSource)},
      {"customerRef", json::Value(session.customer_key)},
      {"externalMessageId", json::Value(message.external_id)},
      {"error", json::Value(error)},
      {"watermarkAdvanced", json::Value(false)},
  });
  (void)db::write_audit_event(connection, kIngestFailedAction, kAccountEntity, session.account_id, detail);
}

// How taking one message ended: taken (the watermark stands on it), failed
// on its own (reported; the watermark stays below it), or an error of the
// watermark write that ends the call.
struct TakeOutcome {
  bool taken = false;
  std::string message_failure{};
};

// An earlier message of a burst. Its context rows and the watermark step
// past it are one transaction: a crash or a failure leaves either both
// (the message is taken) or neither (it is still above the watermark and
// is taken in the next round), never a stored message the watermark did
// not pass or a watermark past a message that was not stored.
Result<TakeOutcome> take_burst_message(db::DbConnection& connection, const conversations::SimulateIncomingInput& record,
                                       std::string_view key, std::uint64_t mid) {
  auto transaction = db::Transaction::begin(connection, db::Transaction::Mode::kImmediate);
  if (!transaction) return TakeOutcome{.message_failure = db::db_error_text(transaction.error())};
  auto recorded = record_burst_context_message(connection, record, now_text());
  if (!recorded) return TakeOutcome{.message_failure = std::move(recorded).error()};
  LUMORA_TRY(store_meta_unsigned(connection, key, mid));
  LUMORA_TRY(db::with_error_text(transaction->commit()));
  return TakeOutcome{.taken = true};
}

// The newest message goes through the processor, which commits on its own
// (it cannot run inside this call's transaction), so the watermark follows
// it in a second write. A crash between the two leaves the message stored
// under its key with the watermark below it: the next round hands it over
// again and the processor answers it as a duplicate, which counts as taken
// and moves the watermark, so it is neither lost nor stored twice. A
// processor error stores nothing and leaves the watermark where it was.
Result<TakeOutcome> take_newest_message(db::DbConnection& connection, command::AppState& state,
                                        conversations::SimulateIncomingInput record, std::string_view key,
                                        std::uint64_t mid) {
  // Whatever the processor made of it (processed, a duplicate, refused
  // because the store is stopped) the message was handled.
  auto processed = conversations::process_incoming_message(state, connection, std::move(record), true);
  if (!processed) return TakeOutcome{.message_failure = std::move(processed).error()};
  LUMORA_TRY(store_meta_unsigned(connection, key, mid));
  return TakeOutcome{.taken = true};
}

}  // namespace

std::string platform_message_key(std::string_view account_id, std::string_view external_conversation_id,
                                 const desktop::JdMessage& message) {
  return conversations::platform_message_key(account_id, external_conversation_id,
                                             {message.external_id, message.text});
}

std::vector<std::pair<std::uint64_t, desktop::JdMessage>> jd_inbound_mid_pairs(std::span<const desktop::JdMessage> messages) {
  std::vector<std::pair<std::uint64_t, desktop::JdMessage>> pairs;
  for (const desktop::JdMessage& message : messages) {
    if (message.direction != kInboundDirection) continue;
    if (const auto mid = jd_stable_mid(message)) pairs.emplace_back(*mid, message);
  }
  return pairs;
}

conversations::SimulateIncomingInput jd_message_input(const JdIngestSession& session, const desktop::JdMessage& message) {
  return conversations::SimulateIncomingInput{
      .store_id = session.store_id,
      .conversation_id = session.conversation_id,
      .customer_name = session.customer_key,
      .text = message.text,
      .product_title = std::nullopt,
      .idempotency_key = platform_message_key(session.account_id, session.external_conversation_id, message),
      .customer_ref = session.customer_key,
      .account_id = session.account_id,
      .external_conversation_id = session.external_conversation_id,
  };
}

Result<std::optional<std::string>> record_burst_context_message(db::DbConnection& connection,
                                                                const conversations::SimulateIncomingInput& record,
                                                                std::string_view now) {
  const std::string key = record.idempotency_key.value_or("");
  const std::string conversation_id = record.conversation_id.value_or("");
  // Alone it is its own transaction; inside the caller's it nests.
  auto scope = LUMORA_TRY(db::WriteScope::begin(connection, kBurstSavepoint));
  if (LUMORA_TRY(row_exists(connection, kMessageStoredSql, key))) {
    LUMORA_TRY(scope.commit());
    return std::nullopt;
  }
  if (LUMORA_TRY(row_exists(connection, kConversationExistsSql, conversation_id))) {
    LUMORA_TRY(db::execute(connection, kUpdateConversationSql,
                       {db::SqlValue(conversation_id), db::SqlValue(record.text), db::SqlValue(now)}));
  } else {
    const auto insert = [&] {
      return db::execute_sql(connection, kInsertConversationSql,
                             {db::SqlValue(conversation_id), db::SqlValue(record.store_id),
                              db::SqlValue(record.customer_name), db::SqlValue(record.text), db::SqlValue(now),
                              db::SqlValue(record.account_id), db::SqlValue(record.external_conversation_id),
                              db::SqlValue(record.customer_ref.value_or(""))});
    };
    auto inserted = insert();
    // A test conversation bound to this buyer's platform conversation gives
    // the binding up, as it does to the buyer's newest message.
    if (!inserted && db::is_constraint_failure(inserted.error()) && record.account_id &&
        record.external_conversation_id &&
        LUMORA_TRY(conversations::release_test_binding(connection, *record.account_id,
                                                        *record.external_conversation_id, conversation_id))) {
      inserted = insert();
    }
    LUMORA_TRY(db::with_error_text(std::move(inserted)));
  }
  std::string message_id = new_row_id("message-");
  LUMORA_TRY(db::execute(connection, kInsertMessageSql,
                     {db::SqlValue(message_id), db::SqlValue(conversation_id), db::SqlValue(record.customer_name),
                      db::SqlValue(record.text), db::SqlValue(key), db::SqlValue(now)}));
  const json::Value detail =
      json::Value::object({{"messageId", json::Value(message_id)}, {"idempotencyKey", json::Value(key)}});
  LUMORA_TRY(db::write_audit_event(connection, kBurstContextAction, "conversation", conversation_id, detail));
  LUMORA_TRY(scope.commit());
  return message_id;
}

Result<JdSessionIntake> ingest_jd_session_messages(db::DbConnection& connection, command::AppState& state,
                                               const JdIngestSession& session, std::span<const desktop::JdMessage> messages,
                                               bool take, std::size_t take_count) {
  const std::vector<Candidate> candidates = ingest_candidates(messages);
  if (candidates.empty()) return JdSessionIntake{};

  const std::string key = jd_reception_mid_key(session.account_id, session.customer_key);
  std::optional<std::uint64_t> watermark = LUMORA_TRY(read_jd_watermark(connection, key));
  if (!watermark) {
    if (!take || take_count == 0) {
      LUMORA_TRY(baseline_watermark(connection, session, key, candidates.back().first));
      return JdSessionIntake{};
    }
    // Replay: the last `take_count` buyer messages lie above the mark,
    // which is stored only as messages are taken.
    const std::size_t count = candidates.size();
    watermark = take_count < count ? candidates[count - take_count - 1].first : 0;
  }
  std::uint64_t mark = *watermark;

  // The seller answered in the client: what came before the reply needs
  // no answer from us.
  if (const auto outbound = LUMORA_TRY(newest_seller_mid(connection, session.conversation_id, messages, mark));
      outbound && mark < *outbound) {
    LUMORA_TRY(store_meta_unsigned(connection, key, *outbound));
    mark = *outbound;
  }

  std::vector<const Candidate*> fresh;
  for (const Candidate& candidate : candidates) {
    if (candidate.first > mark) fresh.push_back(&candidate);
  }
  JdSessionIntake intake;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const auto& [mid, message] = *fresh[i];
    conversations::SimulateIncomingInput record = jd_message_input(session, message);
    const bool newest = i + 1 == fresh.size();
    const TakeOutcome outcome = newest ? LUMORA_TRY(take_newest_message(connection, state, std::move(record), key, mid))
                                       : LUMORA_TRY(take_burst_message(connection, record, key, mid));
    if (!outcome.taken) {
      report_message_failure(connection, session, message, outcome.message_failure);
      intake.all_taken = false;
      break;
    }
    ++intake.taken;
  }
  return intake;
}

}  // namespace lumora::jd_client
