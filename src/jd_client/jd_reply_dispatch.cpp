#include "jd_client/jd_reply_dispatch.h"

#include <chrono>
#include <string>

#include "common/json/value.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "jd_client/jd_reply_send.h"
#include "sessions/reply_dispatch.h"

namespace lumora::jd_client {
namespace {

constexpr std::string_view kSource = "JD_CDP_LOCAL";

constexpr std::string_view kCreatedAtSql = "SELECT created_at FROM messages WHERE id = ?1";
constexpr std::string_view kCancelSql =
    "UPDATE messages SET status = 'CANCELLED' WHERE id = ?1 AND status = 'QUEUED_PLATFORM'";
constexpr std::string_view kConversationCancelledSql =
    "UPDATE conversations SET mode = 'HUMAN', status = 'HUMAN_HANDLING', decision_source = ?2 WHERE id = ?1";
constexpr std::string_view kReturnToQueueSql =
    "UPDATE messages SET status = 'QUEUED_PLATFORM' WHERE id = ?1 AND status = 'SEND_UNCONFIRMED'";
// A recorded attempt leaves the reply "SEND_UNCONFIRMED" before the client
// answered, so both states may turn "SENT" or "SEND_UNCONFIRMED".
constexpr std::string_view kMarkSentSql =
    "UPDATE messages SET status = 'SENT' WHERE id = ?1 AND status IN ('QUEUED_PLATFORM', 'SEND_UNCONFIRMED')";
constexpr std::string_view kMarkUnconfirmedSql =
    "UPDATE messages SET status = 'SEND_UNCONFIRMED' WHERE id = ?1 AND status = 'QUEUED_PLATFORM'";
constexpr std::string_view kConversationToPersonSql =
    "UPDATE conversations SET mode = 'HUMAN', status = 'SEND_UNCONFIRMED', decision_source = ?2 WHERE id = ?1";
constexpr std::string_view kConversationRepliedSql =
    "UPDATE conversations SET status = 'AI_REPLIED', unread_count = 0, last_activity = ?2 WHERE id = ?1";
constexpr std::string_view kAccountSendReadySql =
    "UPDATE platform_accounts SET adapter_state = 'SEND_READY', adapter_stage = 'jd-cdp-v1', "
    "adapter_version = 'jd-cdp-v1', capabilities_json = '[\"message_monitor\",\"message_read\",\"message_send\"]', "
    "updated_at = ?2 WHERE id = ?1";
// Replies the client confirmed whose "SENT" write failed every time.
constexpr std::string_view kConfirmedUnwrittenSql =
    "UPDATE messages SET status = 'SENT' WHERE conversation_id = ?1 AND status = 'SEND_UNCONFIRMED' "
    "AND EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'platform.reply_verified' "
    "AND a.entity_id = messages.id) "
    "AND NOT EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'platform.reply_unconfirmed' "
    "AND a.entity_id = messages.id)";

constexpr int kSentWriteTries = 3;

void audit(db::DbConnection& connection, std::string_view action, std::string_view message_id,
           const json::Value& detail) {
  (void)db::write_audit_event(connection, action, "message", message_id, detail);
}

void run_ignoring_failure(db::DbConnection& connection, std::string_view sql,
                          std::initializer_list<db::SqlValue> params) {
  (void)db::execute_sql(connection, sql, params);
}

// The age of the reply at the check in whole seconds (truncated toward
// zero), or none when either time is no RFC 3339 time.
std::optional<std::int64_t> age_seconds(std::string_view created_at, std::string_view check_time) {
  const auto created = parse_rfc3339(created_at);
  const auto checked = parse_rfc3339(check_time);
  if (!created || !checked) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(*checked - *created).count();
}

Status cancel_reply(db::DbConnection& connection, std::string_view conversation_id, std::string_view message_id,
                    std::string_view created_at, std::string_view check_time, std::optional<std::int64_t> age) {
  LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kCancelSql, {message_id})));
  LUMORA_TRY(db::with_error_text(
      db::execute_sql(connection, kConversationCancelledSql,
                      {conversation_id, age ? kJdReplyTooOldSource : kJdReplyUnverifiableAgeSource})));
  return db::write_audit_event(connection, "platform.reply_expired_cancelled", "message", message_id,
                               json::Value::object({{"conversationId", conversation_id},
                                                    {"createdAt", created_at},
                                                    {"checkedAt", check_time},
                                                    {"ageSeconds", age ? json::Value(*age) : json::Value()},
                                                    {"maxAgeSeconds", kJdReplyMaxAgeSeconds},
                                                    {"automaticRetry", false}}));
}

// The reply may have reached the buyer: it stays unconfirmed, never sent
// again, and a person takes over the conversation.
void hand_over_unconfirmed(db::DbConnection& connection, std::string_view account_id, std::string_view conversation_id,
                           std::string_view message_id, const json::Value& detail) {
  run_ignoring_failure(connection, kMarkUnconfirmedSql, {message_id});
  run_ignoring_failure(connection, kConversationToPersonSql, {conversation_id, kJdReplyUnconfirmedSource});
  audit(connection, "platform.reply_unconfirmed", message_id,
        json::Value::object(
            {{"accountId", account_id}, {"source", kSource}, {"automaticRetry", false}, {"detail", detail}}));
}

void record_confirmed(db::DbConnection& connection, std::string_view account_id, std::string_view conversation_id,
                      std::string_view message_id, const json::Value& receipt, const std::string& now) {
  for (int tries = 0; tries < kSentWriteTries; ++tries) {
    if (db::execute_sql(connection, kMarkSentSql, {message_id})) break;
  }
  run_ignoring_failure(connection, kConversationRepliedSql, {conversation_id, now});
  run_ignoring_failure(connection, kAccountSendReadySql, {account_id, now});
  audit(connection, "platform.reply_verified", message_id,
        json::Value::object({{"accountId", account_id}, {"source", kSource}, {"receipt", receipt}}));
}

}  // namespace

Result<std::optional<sessions::QueuedPlatformReply>> cancel_stale_jd_reply(db::DbConnection& connection,
                                                                           std::string_view conversation_id,
                                                                           std::string_view check_time) {
  auto kept = LUMORA_TRY(sessions::coalesce_queued_replies(connection, conversation_id));
  if (!kept) return std::nullopt;
  const std::string created_at = LUMORA_TRY(db::with_error_text(
      db::query_single_row(connection, kCreatedAtSql, {std::string_view(kept->message_id)}, db::text_column0)));
  const auto age = age_seconds(created_at, check_time);
  if (age && *age <= kJdReplyMaxAgeSeconds) return kept;
  LUMORA_TRY(cancel_reply(connection, conversation_id, kept->message_id, created_at, check_time, age));
  return std::nullopt;
}

Result<conversations::PageSendResult> send_through_jd_client(std::string_view session_id, std::string_view reply,
                                                             const std::function<Status()>& before_send) {
  return send_jd_reply(session_id, reply, before_send);
}

void dispatch_jd_reply(db::DbConnection& connection, std::string_view account_id, std::string_view conversation_id,
                       std::string_view external_conversation_id, const JdReplySender& send) {
  const sessions::ReplyDispatchTarget target{.account_id = std::string(account_id),
                                             .platform = "京东",
                                             .conversation_id = std::string(conversation_id),
                                             .external_conversation_id = std::string(external_conversation_id),
                                             .customer_ref = {}};
  // Attempts of earlier dispatches: a confirmed one gets its "SENT" write
  // again, one that stopped mid-send goes to a person.
  run_ignoring_failure(connection, kConfirmedUnwrittenSql, {conversation_id});
  sessions::hand_over_interrupted_sends(connection, target);

  const auto fresh = cancel_stale_jd_reply(connection, conversation_id, now_text());
  if (!fresh || !*fresh) return;
  const sessions::QueuedPlatformReply& reply = **fresh;
  if (sessions::reply_dispatch_backoff_active(connection, reply.message_id)) return;

  bool attempt_recorded = false;
  const auto sent = send(external_conversation_id, reply.text, [&]() -> Status {
    LUMORA_TRY(sessions::record_send_attempt(connection, target, reply));
    attempt_recorded = true;
    return {};
  });
  const std::string now = now_text();

  if (!sent) {
    if (attempt_recorded) {
      // The send was handed over before the failure: it may have arrived.
      hand_over_unconfirmed(connection, account_id, conversation_id, reply.message_id,
                            json::Value::object({{"error", sent.error()}}));
      return;
    }
    audit(connection, "platform.reply_dispatch_failed", reply.message_id,
          json::Value::object({{"accountId", account_id}, {"source", kSource}, {"error", sent.error()}}));
    return;
  }
  if (sent->clicked && sent->verified) {
    record_confirmed(connection, account_id, conversation_id, reply.message_id, sent->receipt, now);
    return;
  }
  if (sent->clicked) {
    hand_over_unconfirmed(connection, account_id, conversation_id, reply.message_id, sent->receipt);
    return;
  }
  // Nothing was sent: the reply waits for the next round. One that cannot
  // be put back is handled as possibly sent.
  if (attempt_recorded) {
    const auto returned = db::execute_sql(connection, kReturnToQueueSql, {std::string_view(reply.message_id)});
    if (!returned || *returned != 1) {
      hand_over_unconfirmed(connection, account_id, conversation_id, reply.message_id, sent->receipt);
      return;
    }
  }
  audit(connection, "platform.reply_not_dispatched", reply.message_id,
        json::Value::object({{"accountId", account_id}, {"source", kSource}, {"detail", sent->receipt}}));
}

}  // namespace lumora::jd_client
