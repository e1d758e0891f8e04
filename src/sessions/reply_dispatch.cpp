#include "sessions/reply_dispatch.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "ai_model_center/settings.h"
#include "common/json/value.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/row_list.h"
#include "sessions/reply_queue.h"

namespace lumora::sessions {
namespace {

constexpr std::string_view kMarkAttemptSql =
    "UPDATE messages SET status = 'SEND_UNCONFIRMED' WHERE id = ?1 AND status = 'QUEUED_PLATFORM'";
constexpr std::string_view kReturnToQueueSql =
    "UPDATE messages SET status = 'QUEUED_PLATFORM' WHERE id = ?1 AND status = 'SEND_UNCONFIRMED'";
// The attempt mark is the only way this step leaves a reply
// "SEND_UNCONFIRMED" before the page answered, so both states may turn SENT.
constexpr std::string_view kMarkSentSql =
    "UPDATE messages SET status = 'SENT' WHERE id = ?1 AND status IN ('QUEUED_PLATFORM', 'SEND_UNCONFIRMED')";
constexpr std::string_view kMarkUnconfirmedSql = kMarkAttemptSql;
constexpr std::string_view kConversationRepliedSql =
    "UPDATE conversations SET status = 'AI_REPLIED', unread_count = 0, last_activity = ?2 WHERE id = ?1";
constexpr std::string_view kConversationToPersonSql =
    "UPDATE conversations SET mode = 'HUMAN', status = 'SEND_UNCONFIRMED', decision_source = ?2 WHERE id = ?1";
constexpr std::string_view kAccountSendReadySql =
    "UPDATE platform_accounts SET adapter_state = 'SEND_READY', adapter_stage = 'dom-v1', "
    "adapter_version = 'dom-v1', capabilities_json = '[\"message_read\",\"message_send\"]', updated_at = ?2 "
    "WHERE id = ?1";
constexpr std::string_view kInterruptedAttemptsSql =
    "SELECT m.id FROM messages m WHERE m.conversation_id = ?1 AND m.status = 'SEND_UNCONFIRMED' "
    "AND EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'platform.reply_send_started' "
    "AND a.entity_id = m.id) "
    "AND NOT EXISTS (SELECT 1 FROM audit_events a WHERE a.action IN "
    "('platform.reply_verified', 'platform.reply_unconfirmed') AND a.entity_id = m.id)";

constexpr int kSentWriteTries = 3;

void audit(db::DbConnection& connection, std::string_view action, std::string_view entity_type,
           std::string_view entity_id, const json::Value& detail) {
  (void)db::write_audit_event(connection, action, entity_type, entity_id, detail);
}

void run_ignoring_failure(db::DbConnection& connection, std::string_view sql,
                          std::initializer_list<db::SqlValue> params) {
  (void)db::execute_sql(connection, sql, params);
}

void hand_over_unconfirmed(db::DbConnection& connection, const ReplyDispatchTarget& target,
                           std::string_view message_id, const json::Value& detail) {
  run_ignoring_failure(connection, kMarkUnconfirmedSql, {message_id});
  run_ignoring_failure(connection, kConversationToPersonSql,
                       {std::string_view(target.conversation_id), kUnconfirmedDecisionSource});
  audit(connection, "platform.reply_unconfirmed", "message", message_id,
        json::Value::object({{"accountId", target.account_id}, {"automaticRetry", false}, {"detail", detail}}));
}

void record_confirmed(db::DbConnection& connection, const ReplyDispatchTarget& target, std::string_view message_id,
                      const json::Value& receipt, const std::string& now) {
  // The reply reached the buyer: a failing status write is tried again, the
  // send never is. A reply whose write keeps failing stays
  // "SEND_UNCONFIRMED" with its verified event, so it is not sent again.
  for (int tries = 0; tries < kSentWriteTries; ++tries) {
    if (db::execute_sql(connection, kMarkSentSql, {message_id})) break;
  }
  run_ignoring_failure(connection, kConversationRepliedSql, {std::string_view(target.conversation_id), now});
  run_ignoring_failure(connection, kAccountSendReadySql, {std::string_view(target.account_id), now});
  audit(connection, "platform.reply_verified", "message", message_id,
        json::Value::object({{"accountId", target.account_id}, {"receipt", receipt}}));
}

}  // namespace

Status record_send_attempt(db::DbConnection& connection, const ReplyDispatchTarget& target,
                           const QueuedPlatformReply& reply) {
  auto transaction = db::with_error_text(db::Transaction::begin(connection, db::Transaction::Mode::kImmediate));
  if (!transaction) return std::unexpected(std::move(transaction).error());
  auto marked = db::with_error_text(db::execute_sql(connection, kMarkAttemptSql, {std::string_view(reply.message_id)}));
  if (!marked) return std::unexpected(std::move(marked).error());
  if (*marked != 1) return fail("待发送回复已不在发送队列中");
  LUMORA_TRY(db::write_audit_event(connection, "platform.reply_send_started", "message", reply.message_id,
                                   json::Value::object({{"accountId", target.account_id},
                                                        {"conversationId", target.conversation_id}})));
  return db::with_error_text(transaction->commit());
}

void sleep_reply_delay(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }

std::chrono::milliseconds read_reply_delay(db::DbConnection& connection) {
  const auto settings = ai_model_center::load_settings(connection);
  if (!settings) return std::chrono::milliseconds{0};
  return std::chrono::milliseconds{std::clamp<std::int64_t>(settings->reply_delay_ms, 0, kMaxReplyDelay.count())};
}

void hand_over_interrupted_sends(db::DbConnection& connection, const ReplyDispatchTarget& target) {
  const auto stopped = db::query_rows(connection, kInterruptedAttemptsSql,
                                      std::initializer_list<db::SqlValue>{target.conversation_id}, db::text_column0);
  if (!stopped) return;
  for (const std::string& message_id : *stopped) {
    hand_over_unconfirmed(connection, target, message_id,
                          json::Value::object({{"error", kInterruptedSendText}}));
  }
}

void dispatch_queued_reply(db::DbConnection& connection, conversations::PageReplySender& sender,
                           const ReplyDispatchTarget& target, const ReplyDelayWait& wait) {
  hand_over_interrupted_sends(connection, target);

  const auto kept = coalesce_queued_replies(connection, target.conversation_id);
  if (!kept) {
    audit(connection, "platform.reply_queue_read_failed", "conversation", target.conversation_id,
          json::Value::object({{"accountId", target.account_id}, {"error", kept.error()}}));
    return;
  }
  if (!*kept) return;
  const QueuedPlatformReply& reply = **kept;

  if (const auto delay = read_reply_delay(connection); delay.count() >= 1) {
    audit(connection, "platform.reply_delay_waiting", "message", reply.message_id,
          json::Value::object({{"conversationId", target.conversation_id},
                               {"accountId", target.account_id},
                               {"delayMs", static_cast<long long>(delay.count())},
                               {"reason", "OWNER_CONFIGURED_REPLY_DELAY"}}));
    wait(delay);
  }

  if (reply_dispatch_backoff_active(connection, reply.message_id)) return;

  bool attempt_recorded = false;
  const conversations::PageReplyTarget page_target{
      .platform = target.platform,
      .platform_account_id = target.account_id,
      .external_conversation_id = target.external_conversation_id,
      .customer_ref = target.customer_ref,
      .before_send = [&]() -> Status {
        LUMORA_TRY(record_send_attempt(connection, target, reply));
        attempt_recorded = true;
        return {};
      }};
  const auto sent = sender.send(page_target, reply.text);
  const std::string now = now_text();

  if (!sent) {
    if (attempt_recorded) {
      // The send was triggered before the failure: it may have arrived.
      hand_over_unconfirmed(connection, target, reply.message_id, json::Value::object({{"error", sent.error()}}));
      return;
    }
    audit(connection, "platform.reply_dispatch_failed", "message", reply.message_id,
          json::Value::object({{"accountId", target.account_id}, {"error", sent.error()}}));
    return;
  }
  if (sent->clicked && sent->verified) {
    record_confirmed(connection, target, reply.message_id, sent->receipt, now);
    return;
  }
  if (!sent->clicked) {
    // The page answered that nothing was triggered: the reply waits for the
    // next cycle. If it cannot be put back, it is handled as possibly sent.
    if (attempt_recorded) {
      const auto returned = db::execute_sql(connection, kReturnToQueueSql, {std::string_view(reply.message_id)});
      if (!returned || *returned != 1) {
        hand_over_unconfirmed(connection, target, reply.message_id, sent->receipt);
        return;
      }
    }
    audit(connection, "platform.reply_not_dispatched", "message", reply.message_id,
          json::Value::object({{"accountId", target.account_id}, {"detail", sent->receipt}}));
    return;
  }
  hand_over_unconfirmed(connection, target, reply.message_id, sent->receipt);
}

}  // namespace lumora::sessions
