/*
 * Takes back automatic replies that are still queued when the seller has stepped in, and finds out
 * from the database whether that happened since a given time. The withdrawing functions differ
 * only in the query that selects the replies; one shared loop changes the status, releases the
 * conversation and writes the audit event. Reason codes link the two halves, since the overrule
 * query answers with the same words that are recorded on withdrawal. No transaction is opened
 * here, so a caller that needs all or nothing has to hold one.
 */
#include "conversations/reply_withdrawal.h"

#include <string>
#include <vector>

#include "common/json/value.h"
#include "db/audit_writer.h"
#include "db/row_list.h"
#include "db/row_readers.h"

namespace lumora::conversations {
namespace {

// ?1 the conversation or the store. Replies written by hand never wait in
// this state, but the source test keeps it that way.
constexpr std::string_view kQueuedOfConversationSql =
    "SELECT id, conversation_id FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND' "
    "AND status = 'QUEUED_PLATFORM' AND source <> 'MANUAL' ORDER BY rowid";
// Selects the same two columns in the same order as the other queries, because read_queued_reply
// reads them by position.
constexpr std::string_view kQueuedOfStoreSql =
    "SELECT m.id, m.conversation_id FROM messages m JOIN conversations c ON c.id = m.conversation_id "
    "WHERE c.store_id = ?1 AND m.direction = 'OUTBOUND' AND m.status = 'QUEUED_PLATFORM' AND m.source <> 'MANUAL' "
    "ORDER BY m.rowid";
// Unlike the two lists above, this one does not test the source: the caller has named the message.
constexpr std::string_view kQueuedReplySql =
    "SELECT id, conversation_id FROM messages WHERE id = ?1 AND status = 'QUEUED_PLATFORM'";
// The status is tested again so that a reply which left the queue after the list was read is not
// overwritten; the update then changes no row.
constexpr std::string_view kWithdrawSql =
    "UPDATE messages SET status = 'WITHDRAWN' WHERE id = ?1 AND status = 'QUEUED_PLATFORM'";
// ?1 the conversation. Once no reply of it waits for the platform or for
// the platform's receipt, the conversation no longer waits for the
// platform: its buyer waits for an answer. A status another writer set
// (the seller's mode, a manual reply) stays.
constexpr std::string_view kNoLongerWaitingForPlatformSql =
    "UPDATE conversations SET status = 'WAITING' WHERE id = ?1 AND status = 'WAITING_PLATFORM' "
    "AND NOT EXISTS (SELECT 1 FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND' "
    "AND status IN ('QUEUED_PLATFORM', 'SEND_UNCONFIRMED'))";

// ?1 conversation, ?2 store, ?3 since. The events of the seller's changes
// name the mode they set; an event without one counts by the current mode.
// The seller's reply on its way counts until its send failed before the
// page's trigger (nothing went out then).
constexpr std::string_view kSellerOverruleSql = R"sql(
WITH target (conversation_id, store_id, since) AS (VALUES (?1, ?2, ?3))
SELECT CASE
  WHEN s.id IS NULL OR s.running = 0
       OR EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'store.stopped' AND a.entity_id = t.store_id
                  AND a.created_at >= t.since)
    THEN 'STORE_STOPPED'
  WHEN c.mode = 'PAUSED'
       OR EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'conversation.mode_changed'
                  AND a.entity_id = t.conversation_id AND a.created_at >= t.since
                  AND json_extract(a.detail_json, '$.mode') = 'PAUSED')
    THEN 'CONVERSATION_PAUSED'
  WHEN EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'conversation.mode_changed'
               AND a.entity_id = t.conversation_id AND a.created_at >= t.since
               AND (json_extract(a.detail_json, '$.mode') <> 'AUTO'
                    OR (json_extract(a.detail_json, '$.mode') IS NULL AND c.mode <> 'AUTO')))
    THEN 'CONVERSATION_MODE_CHANGED'
  WHEN EXISTS (SELECT 1 FROM messages h WHERE h.conversation_id = t.conversation_id AND h.direction = 'OUTBOUND'
               AND h.source = 'MANUAL' AND h.created_at >= t.since)
       OR EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'message.manual_send_requested'
                  AND a.entity_id = t.conversation_id AND a.created_at >= t.since
                  AND NOT EXISTS (SELECT 1 FROM audit_events f WHERE f.action = 'message.manual_send_failed'
                                  AND f.entity_id = a.entity_id
                                  AND json_extract(f.detail_json, '$.messageId')
                                      = json_extract(a.detail_json, '$.messageId')))
    THEN 'MANUAL_REPLY'
  WHEN EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'store.reply_mode_changed'
               AND a.entity_id = t.store_id AND a.created_at >= t.since
               AND (json_extract(a.detail_json, '$.mode') <> 'auto'
                    OR (json_extract(a.detail_json, '$.mode') IS NULL AND s.reply_mode <> 'auto')))
    THEN 'REPLY_MODE_CHANGED'
  ELSE '' END
FROM target t LEFT JOIN stores s ON s.id = t.store_id LEFT JOIN conversations c ON c.id = t.conversation_id
)sql";

// Owns its texts, so the list stays valid while the rows it came from are being updated.
struct QueuedReply {
  std::string id;
  std::string conversation_id;
};

db::DbResult<QueuedReply> read_queued_reply(const db::Row& row) {
  return QueuedReply{.id = LUMORA_TRY(row.column_text(0)), .conversation_id = LUMORA_TRY(row.column_text(1))};
}

// Returns how many replies this call withdrew, not how many it found. The first error ends the
// loop, and replies handled before it stay withdrawn unless the caller rolls back.
Result<std::int64_t> withdraw_each(db::DbConnection& connection, std::string_view sql, std::string_view key,
                                   std::string_view reason_code, std::string_view reason_text) {
  // The whole list is read before the first update, so the changes cannot disturb the query that
  // selects them.
  const std::vector<QueuedReply> queued =
      LUMORA_TRY(db::query_rows(connection, sql, {db::SqlValue(key)}, read_queued_reply));
  std::int64_t withdrawn = 0;
  for (const QueuedReply& reply : queued) {
    const std::int64_t changed =
        LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kWithdrawSql, {std::string_view(reply.id)})));
    // The reply was no longer queued, so it gets no event and is not counted.
    if (changed == 0) continue;
    // Has to follow the withdrawal, or the reply itself would still count as waiting. With two
    // queued replies in one conversation, the first pass leaves the status alone and the second
    // sets it to WAITING.
    LUMORA_TRY(db::with_error_text(
        db::execute_sql(connection, kNoLongerWaitingForPlatformSql, {std::string_view(reply.conversation_id)})));
    LUMORA_TRY(db::write_audit_event(connection, kReplyWithdrawnAction, "message", reply.id,
                                     json::Value::object({{"conversationId", reply.conversation_id},
                                                          {"reason", reason_code},
                                                          {"reasonText", reason_text}})));
    ++withdrawn;
  }
  return withdrawn;
}

}  // namespace

// These words must equal the results of the CASE in kSellerOverruleSql, because
// read_seller_overrule compares them. Changing one side alone makes an overrule read as none.
std::string_view withdrawal_reason_code(WithdrawalReason reason) {
  switch (reason) {
    case WithdrawalReason::kConversationPaused:
      return "CONVERSATION_PAUSED";
    case WithdrawalReason::kConversationTakenOver:
      return "CONVERSATION_MODE_CHANGED";
    case WithdrawalReason::kManualReply:
      return "MANUAL_REPLY";
    case WithdrawalReason::kStoreStopped:
      return "STORE_STOPPED";
    case WithdrawalReason::kReplyModeChanged:
      return "REPLY_MODE_CHANGED";
  }
  return "CONVERSATION_MODE_CHANGED";
}

// The sentence is stored beside the code as reasonText; nothing here compares it, so its wording
// can change freely.
std::string_view withdrawal_reason_text(WithdrawalReason reason) {
  switch (reason) {
    case WithdrawalReason::kConversationPaused:
      return "会话已暂停，待发送的自动回复已撤回";
    case WithdrawalReason::kConversationTakenOver:
      return "会话已改为非自动接待，待发送的自动回复已撤回";
    case WithdrawalReason::kManualReply:
      return "商家已人工回复，待发送的自动回复已撤回";
    case WithdrawalReason::kStoreStopped:
      return "店铺已停止接待，待发送的自动回复已撤回";
    case WithdrawalReason::kReplyModeChanged:
      return "店铺客服模式已改为非自动，待发送的自动回复已撤回";
  }
  return "待发送的自动回复已撤回";
}

// The comparison is exact: any text other than "AUTO" and "PAUSED", an unknown mode included,
// counts as taken over.
std::optional<WithdrawalReason> withdrawal_for_mode(std::string_view mode) {
  if (mode == "AUTO") return std::nullopt;
  if (mode == "PAUSED") return WithdrawalReason::kConversationPaused;
  return WithdrawalReason::kConversationTakenOver;
}

// The query yields one row even when the store or conversation is missing, because both are
// left-joined to a single row of parameters. A missing store reads as stopped. The first matching
// branch wins, so a stopped store hides a manual reply. Events count from since inclusive, even if
// undone later: a store stopped and started again still overrules. Times are compared as stored,
// so since must have the same format as created_at.
Result<std::optional<WithdrawalReason>> read_seller_overrule(db::DbConnection& connection,
                                                             std::string_view conversation_id,
                                                             std::string_view store_id, std::string_view since) {
  // The order has no effect, since the codes differ and the query has already chosen. A new reason
  // must be added here too, or its code would be taken for no overrule.
  static constexpr WithdrawalReason kReasons[] = {
      WithdrawalReason::kStoreStopped,        WithdrawalReason::kConversationPaused,
      WithdrawalReason::kConversationTakenOver, WithdrawalReason::kManualReply,
      WithdrawalReason::kReplyModeChanged,
  };
  const std::string code = LUMORA_TRY(db::with_error_text(db::query_single_row(
      connection, kSellerOverruleSql, {conversation_id, store_id, since}, db::text_column0)));
  for (WithdrawalReason reason : kReasons) {
    if (withdrawal_reason_code(reason) == code) return reason;
  }
  // Reached with the empty text of the ELSE branch, which equals none of the codes.
  return std::nullopt;
}

// Zero is a normal result: nothing was queued, and neither the conversation nor the audit log is
// touched.
Result<std::int64_t> withdraw_conversation_replies(db::DbConnection& connection, std::string_view conversation_id,
                                                   WithdrawalReason reason) {
  return withdraw_each(connection, kQueuedOfConversationSql, conversation_id, withdrawal_reason_code(reason),
                       withdrawal_reason_text(reason));
}

// Covers all conversations of the store; each one's status is looked at separately as its replies
// are withdrawn.
Result<std::int64_t> withdraw_store_replies(db::DbConnection& connection, std::string_view store_id,
                                            WithdrawalReason reason) {
  return withdraw_each(connection, kQueuedOfStoreSql, store_id, withdrawal_reason_code(reason),
                       withdrawal_reason_text(reason));
}

// Code and text are the caller's own here and need not come from WithdrawalReason. False means
// that no queued message had this id, for instance because it was already sent or withdrawn.
Result<bool> withdraw_reply(db::DbConnection& connection, std::string_view message_id, std::string_view reason_code,
                            std::string_view reason_text) {
  return LUMORA_TRY(withdraw_each(connection, kQueuedReplySql, message_id, reason_code, reason_text)) > 0;
}

// The result of the write is dropped, so a failed audit write does not reach the caller. The event
// is filed under the conversation and carries messageId because kSellerOverruleSql pairs a failed
// send with its request by these two; without the pair, the request would go on counting as a
// manual reply.
void record_manual_send_failed(db::DbConnection& connection, std::string_view conversation_id,
                               std::string_view account_id, std::string_view message_id, std::string_view error) {
  (void)db::write_audit_event(connection, kManualSendFailedAction, "conversation", conversation_id,
                              json::Object{{"accountId", account_id}, {"error", error}, {"messageId", message_id}});
}

}  // namespace lumora::conversations
