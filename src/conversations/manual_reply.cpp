#include "conversations/manual_reply.h"

#include <utility>
#include <vector>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "conversations/conversation_state_commands.h"
#include "conversations/intake_steps.h"
#include "conversations/manual_reply_intents.h"
#include "conversations/reply_attempt.h"
#include "conversations/reply_withdrawal.h"
#include "db/audit_writer.h"
#include "db/disk_error_texts.h"
#include "db/execute.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"
#include "domain/enumerations.h"
#include "pipeline/customer_intent.h"
#include "pipeline/mentioned_product.h"
#include "pipeline/replacement.h"

namespace lumora::conversations {
namespace {

// A conversation of a removed store still being purged has no store row: it
// does not exist for a reply.
constexpr std::string_view kConversationExistsSql =
    "SELECT 1 FROM conversations WHERE id = ?1 AND store_id IN (SELECT id FROM stores)";
constexpr std::string_view kReplyBasisSql = "SELECT store_id, product_title, mode FROM conversations WHERE id = ?1";
// A left join, so that a binding whose account row is gone is told apart
// from a local conversation.
constexpr std::string_view kBindingSql =
    "SELECT c.platform_account_id, c.external_conversation_id, c.customer_ref, pa.id, pa.platform, "
    "pa.store_id IS c.store_id "
    "FROM conversations c LEFT JOIN platform_accounts pa ON pa.id = c.platform_account_id WHERE c.id = ?1";
constexpr std::string_view kInsertMessageSql =
    "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at) "
    "VALUES (?1, ?2, 'OUTBOUND', '人工客服', ?3, ?4, 'MANUAL', 1.0, ?5)";
constexpr std::string_view kSetMessageStatusSql = "UPDATE messages SET status = ?1 WHERE id = ?2";
constexpr std::string_view kDiscardPendingSql = "DELETE FROM messages WHERE id = ?1 AND status = 'SEND_UNCONFIRMED'";
// A buyer message taken in after the reply's row was written (while the
// page sent it) is not answered by it: the conversation stays pending for
// the seller with that message unread and as its last one, and the
// suggestion made for it stays its draft. A mode the seller set while the
// page sent the reply (a pause, say) is the seller's later word and stays;
// ?9 the time the reply was taken up. ?8 the reply.
constexpr std::string_view kUpdateConversationSql =
    "UPDATE conversations SET mode = CASE "
    "WHEN EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'conversation.mode_changed' "
    "AND a.entity_id = ?6 AND a.created_at >= ?9) THEN mode "
    "WHEN ?7 = 1 THEN 'SEMI_AUTO' ELSE 'HUMAN' END, "
    "status = CASE WHEN ?1 = 'HANDLED' AND later.inbound > 0 "
    "THEN CASE WHEN ?7 = 1 THEN 'WAITING_REVIEW' ELSE 'HUMAN_HANDLING' END ELSE ?1 END, "
    "draft = CASE WHEN later.inbound > 0 THEN draft ELSE '' END, "
    "confidence = CASE WHEN later.inbound > 0 THEN confidence END, decision_source = ?2, "
    "last_message = CASE WHEN later.inbound > 0 THEN last_message ELSE ?3 END, last_activity = ?4, "
    "product_title = COALESCE(?5, product_title), "
    "unread_count = CASE WHEN ?1 = 'HANDLED' THEN later.inbound ELSE unread_count END "
    "FROM (SELECT COUNT(*) AS inbound FROM messages i WHERE i.conversation_id = ?6 AND i.direction = 'INBOUND' "
    "AND i.rowid > (SELECT r.rowid FROM messages r WHERE r.id = ?8)) AS later WHERE id = ?6";

// The seller's own reply went instead of the AI's suggestions still
// waiting: none may come back as the conversation's draft (the snapshot
// falls back to the newest "DRAFT" row) or be counted as waiting. One made
// for a buyer message taken in during the send (after the reply's row) is
// the suggestion for that message and stays. ?2 the reply.
constexpr std::string_view kSupersedeDraftsSql =
    "UPDATE messages SET status = 'SUPERSEDED' WHERE conversation_id = ?1 AND status = 'DRAFT' "
    "AND rowid < (SELECT r.rowid FROM messages r WHERE r.id = ?2)";

constexpr std::string_view kManualSentAction = "message.manual_sent";
constexpr std::string_view kRecordFailedAction = "message.manual_send_record_failed";

// How a reply ended, decided before its records are written.
struct DeliveryOutcome {
  std::string_view message_status;
  std::string_view conversation_status;
  std::string_view decision_source;
};

constexpr DeliveryOutcome kDelivered{"SENT", "HANDLED", "人工发送，平台回执已核验"};
// No platform behind the conversation: handled, but no receipt to claim.
constexpr DeliveryOutcome kRecordedLocally{"SENT", "HANDLED", "人工发送，本地已记录"};
constexpr DeliveryOutcome kUnconfirmed{"SEND_UNCONFIRMED", "SEND_UNCONFIRMED",
                                       "平台已点击发送但未取得回执，禁止自动重试"};

// Everything the records of one reply hold besides its outcome.
struct ManualReply {
  std::string conversation_id;
  std::string message_id;
  std::string text;  // after the outgoing replacements
  bool replacement_applied = false;
  std::optional<std::string> product_title;
  bool keeps_semi_auto = false;
  std::string now;
  // When the conversation's mode was read for the reply: a mode the seller
  // sets from then on is not overwritten by it.
  std::string taken_up_at;
};

// Empty text counts as not set: no account or conversation is named by it.
std::optional<std::string> set_text(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

struct BindingRow {
  std::optional<std::string> account_id;
  std::optional<std::string> external_id;
  std::string customer_ref;
  bool account_exists = false;
  std::string platform;
  bool account_of_the_store = false;
};

db::DbResult<BindingRow> read_binding_row(const db::Row& row) {
  BindingRow binding;
  binding.account_id = set_text(LUMORA_TRY(row.column_optional_text(0)));
  binding.external_id = set_text(LUMORA_TRY(row.column_optional_text(1)));
  binding.customer_ref = LUMORA_TRY(row.column_optional_text(2)).value_or("");
  binding.account_exists = !row.column_is_null(3);
  binding.platform = LUMORA_TRY(row.column_optional_text(4)).value_or("");
  binding.account_of_the_store = LUMORA_TRY(row.column_int(5)) != 0;
  return binding;
}

json::Value manual_sent_detail(const ManualReply& reply, const DeliveryOutcome& outcome,
                               const json::Value& receipt) {
  return json::Object{
      {"conversationId", reply.conversation_id},
      {"characterCount", char_count(reply.text)},
      {"replacementApplied", reply.replacement_applied},
      {"deliveryStatus", outcome.message_status},
      {"platformReceipt", receipt},
  };
}

// The message (inserted, or the pending row given its status), the
// conversation change and the audit event, in one transaction, tried up to
// `tries` times.
Status write_reply_records(db::DbConnection& connection, const ManualReply& reply, const DeliveryOutcome& outcome,
                           const json::Value& receipt, bool message_pending, int tries = 1) {
  return db::write_in_one_transaction(
      connection,
      [&]() -> Status {
        if (message_pending) {
          const std::int64_t changed = LUMORA_TRY(db::with_error_text(
              db::execute_sql(connection, kSetMessageStatusSql, {outcome.message_status, reply.message_id})));
          // Gone only with its conversation, deleted during the send.
          if (changed == 0) return fail(missing_conversation_text(reply.conversation_id));
        } else {
          LUMORA_TRY(db::execute(connection, kInsertMessageSql, {reply.message_id, reply.conversation_id, reply.text,
                                                                 outcome.message_status, reply.now}));
          LUMORA_TRY(record_manual_reply_intent(connection, reply.message_id));
        }
        LUMORA_TRY(db::execute(connection, kUpdateConversationSql,
                               {outcome.conversation_status, outcome.decision_source, reply.text, reply.now,
                                reply.product_title, reply.conversation_id, reply.keeps_semi_auto ? 1 : 0,
                                reply.message_id, reply.taken_up_at}));
        LUMORA_TRY(db::execute(connection, kSupersedeDraftsSql, {reply.conversation_id, reply.message_id}));
        // The seller answered: an automatic reply still waiting would be a
        // second answer to the same question.
        LUMORA_TRY(withdraw_conversation_replies(connection, reply.conversation_id, WithdrawalReason::kManualReply));
        return db::write_audit_event(connection, kManualSentAction, "message", reply.message_id,
                                     manual_sent_detail(reply, outcome, receipt));
      },
      tries);
}

// The reply reached the platform but its outcome could not be stored: its
// row stays "SEND_UNCONFIRMED"; say so on a connection of its own (the
// command's may be what failed).
void record_unstored_outcome(const command::AppState& state, const ManualReply& reply, const PageSendResult& sent,
                             std::string_view error) {
  auto connection = db::open_database(state.db_path());
  if (!connection) return;
  (void)db::write_audit_event(*connection, kRecordFailedAction, "message", reply.message_id,
                              json::Object{
                                  {"conversationId", reply.conversation_id},
                                  {"deliveryStatus", kUnconfirmed.message_status},
                                  {"error", error},
                                  {"platformReceipt", sent.receipt},
                                  {"platformVerified", sent.verified},
                              });
}

// The send is about to be triggered: the row, "SEND_UNCONFIRMED", and the
// attempt's start, in one transaction. A process that stops from here on
// leaves both, and the next start hands the conversation to a person.
Status record_attempt(db::DbConnection& connection, const PageReplyTarget& target, const ManualReply& reply) {
  auto transaction = LUMORA_TRY(db::with_error_text(db::Transaction::begin(connection, db::Transaction::Mode::kImmediate)));
  LUMORA_TRY(db::execute(connection, kInsertMessageSql, {reply.message_id, reply.conversation_id, reply.text,
                                                     kUnconfirmed.message_status, reply.now}));
  LUMORA_TRY(record_manual_reply_intent(connection, reply.message_id));
  LUMORA_TRY(db::write_audit_event(connection, kReplySendStartedAction, "message", reply.message_id,
                                   json::Object{{"accountId", target.platform_account_id},
                                                {"conversationId", reply.conversation_id}}));
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return {};
}

// The seller's reply did not go out: its request overrules no automatic
// reply any more.
void record_send_failed(db::DbConnection& connection, const PageReplyTarget& target, const ManualReply& reply,
                        std::string_view error) {
  record_manual_send_failed(connection, reply.conversation_id, target.platform_account_id, reply.message_id, error);
}

// Sends through the page; the row is written right before the send is
// triggered, not while the page is still being reached.
Status send_and_record(command::AppState& state, db::DbConnection& connection, PageReplySender& sender,
                       const PageReplyTarget& target, const ManualReply& reply) {
  // The seller's hand wins over an automatic reply of the conversation
  // from now on, also while this one waits for the page's window.
  LUMORA_TRY(db::write_audit_event(connection, kManualSendRequestedAction, "conversation", reply.conversation_id,
                                   json::Object{{"accountId", target.platform_account_id},
                                                {"messageId", reply.message_id}}));
  bool attempt_recorded = false;
  PageReplyTarget page_target = target;
  page_target.before_send = [&]() -> Status {
    LUMORA_TRY(record_attempt(connection, target, reply));
    attempt_recorded = true;
    return {};
  };
  Result<PageSendResult> sent = sender.send(page_target, reply.text);
  if (!attempt_recorded && !sent) {
    record_send_failed(connection, target, reply, sent.error());
    return fail(std::move(sent).error());
  }
  if (sent && !sent->clicked) {
    // Nothing reached the buyer as far as the page knows. Should removing
    // the row fail, it stays unconfirmed with its start: the safe side (the
    // next start hands it over). The events stay, as every audit event does.
    if (attempt_recorded) (void)db::execute_sql(connection, kDiscardPendingSql, {reply.message_id});
    record_send_failed(connection, target, reply, kSendNotClickedText);
    return fail(std::string(kSendNotClickedText));
  }
  // A failure after the send was triggered: the reply may have arrived.
  const PageSendResult result =
      sent ? *sent
           : PageSendResult{.receipt = json::Object{{"error", sent.error()}}, .clicked = true, .verified = false};
  const DeliveryOutcome& outcome = result.verified ? kDelivered : kUnconfirmed;
  // The send is never repeated, its records are: a database that is busy or
  // full for a moment must not leave a reply that went out unrecorded.
  Status recorded =
      write_reply_records(connection, reply, outcome, result.receipt, attempt_recorded, kReplyOutcomeWriteTries);
  if (recorded) return {};
  record_unstored_outcome(state, reply, result, recorded.error());
  // The database's own words ("本次操作未执行", "数据未能保存…后重试") would
  // tell the seller nothing went out, and a second try would answer the
  // buyer twice.
  return fail(sent_but_unrecorded_text(recorded.error()));
}

// The reply text after the outgoing replacements, and the values the
// conversation's row decides.
Result<ManualReply> prepare_reply(db::DbConnection& connection, std::string_view conversation_id,
                                  std::string_view trimmed) {
  ManualReply reply;
  reply.conversation_id = std::string(conversation_id);
  reply.taken_up_at = now_text();
  const std::vector<pipeline::Replacement> replacements = LUMORA_TRY(pipeline::load_enabled_replacements(connection));
  reply.text = pipeline::apply_replacements(trimmed, replacements, ReplacementScope::kOutgoing);
  reply.replacement_applied = reply.text != trimmed;
  // The seller's rules left nothing to say: nothing reaches the buyer, so
  // nothing may be recorded as sent or the conversation as handled.
  if (pipeline::shows_nothing(reply.text)) return fail(std::string(kReplacedToEmptyText));
  if (auto basis = LUMORA_TRY(load_conversation_reply_basis(connection, conversation_id))) {
    reply.product_title =
        pipeline::find_mentioned_product_title(connection, reply.text, basis->store_id, basis->product_title);
    reply.keeps_semi_auto = parse_conversation_mode(basis->mode) == ConversationMode::kSemiAuto;
  }
  return reply;
}

}  // namespace

std::string sent_but_unrecorded_text(std::string_view database_error) {
  return std::string(kSentButUnrecordedText) + "（" + std::string(db::db_failure_cause(database_error)) + "）";
}

std::string missing_bound_account_text(std::string_view account_id) {
  return "会话绑定的平台账号 " + std::string(account_id) + " 不存在，未发送";
}

std::string foreign_bound_account_text(std::string_view account_id) {
  return "会话绑定的平台账号 " + std::string(account_id) + " 属于其他店铺，未发送";
}

Result<bool> conversation_exists(db::DbConnection& connection, std::string_view conversation_id) {
  auto found = LUMORA_TRY(db::query_optional_row(connection, kConversationExistsSql, {conversation_id},
                                                 db::int_column0));
  return found.has_value();
}

Result<std::optional<ConversationReplyBasis>> load_conversation_reply_basis(db::DbConnection& connection,
                                                                            std::string_view conversation_id) {
  return db::query_optional_row(connection, kReplyBasisSql, {conversation_id},
                                [](const db::Row& row) -> db::DbResult<ConversationReplyBasis> {
                                  ConversationReplyBasis basis;
                                  basis.store_id = LUMORA_TRY(row.column_text(0));
                                  basis.product_title = LUMORA_TRY(row.column_optional_text(1)).value_or("");
                                  basis.mode = LUMORA_TRY(row.column_optional_text(2)).value_or("");
                                  return basis;
                                });
}

Result<std::optional<PageReplyTarget>> load_conversation_platform_binding(db::DbConnection& connection,
                                                                          std::string_view conversation_id) {
  auto row = LUMORA_TRY(db::query_optional_row(connection, kBindingSql, {conversation_id}, read_binding_row));
  if (!row || (!row->account_id && !row->external_id)) return std::nullopt;
  if (!row->account_id) return fail(std::string(kMissingPlatformAccountText));
  if (!row->external_id) return fail(std::string(kMissingExternalConversationText));
  if (!row->account_exists) return fail(missing_bound_account_text(*row->account_id));
  // A reply goes out through its own store's session only.
  if (!row->account_of_the_store) return fail(foreign_bound_account_text(*row->account_id));
  return PageReplyTarget{.platform = std::move(row->platform),
                         .platform_account_id = std::move(*row->account_id),
                         .external_conversation_id = std::move(*row->external_id),
                         .customer_ref = std::move(row->customer_ref),
                         .before_send = {}};
}

Result<command::SnapshotAnswer> send_manual_reply_through(command::AppState& state, PageReplySender& sender,
                                                   std::string_view conversation_id, std::string_view text) {
  const std::string_view trimmed = trim(text);
  // Zero-width spaces and joiners show the buyer an empty bubble: no
  // answer, though it would mark the question handled.
  if (pipeline::shows_nothing(trimmed)) return fail(std::string(kEmptyReplyText));

  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  if (!LUMORA_TRY(conversation_exists(connection, conversation_id))) {
    return fail(missing_conversation_text(conversation_id));
  }
  ManualReply reply = LUMORA_TRY(prepare_reply(connection, conversation_id, trimmed));
  const std::optional<PageReplyTarget> target =
      LUMORA_TRY(load_conversation_platform_binding(connection, conversation_id));
  reply.message_id = new_prefixed_id("message");
  reply.now = now_text();

  if (target) {
    LUMORA_TRY(send_and_record(state, connection, sender, *target, reply));
  } else {
    LUMORA_TRY(write_reply_records(connection, reply, kRecordedLocally, json::Value(), false));
  }
  return command::answer_with_app_snapshot(std::move(connection));
}

}  // namespace lumora::conversations
