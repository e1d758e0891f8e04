#include "conversations/reply_attempt.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "ai_model_center/settings.h"
#include "common/json/value.h"
#include "common/service_config.h"
#include "common/time_text.h"
#include "conversations/reply_withdrawal.h"
#include "conversations/send_health.h"
#include "domain/jd_platform_names.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"

namespace lumora::conversations {

const ReplyChannel kPageReplyChannel{
    .source = {},
    .unconfirmed_source = "平台已点击发送但未取得回执，禁止自动重试",
    .expired_source_prefix = "平台",
    .adapter_stage = "dom-v1",
    .send_ready_capabilities = R"(["message_read","message_send"])",
    .sending_health = "平台消息读取与发送回执已核验，后台自动接待中",
    .waits_reply_delay = true,
};

const ReplyChannel kJdClientReplyChannel{
    .source = "JD_CDP_LOCAL",
    .unconfirmed_source = "京东已点击发送但未回读到平台消息，禁止自动重试",
    .expired_source_prefix = "京东",
    .adapter_stage = "jd-cdp-v1",
    .send_ready_capabilities = R"(["message_monitor","message_read","message_send"])",
    .sending_health = "京东消息读取与发送回执已核验，后台自动接待中",
    .waits_reply_delay = false,
};

namespace {

constexpr std::string_view kMarkAttemptSql =
    "UPDATE messages SET status = 'SEND_UNCONFIRMED' WHERE id = ?1 AND status = 'QUEUED_PLATFORM'";
constexpr std::string_view kReturnToQueueSql =
    "UPDATE messages SET status = 'QUEUED_PLATFORM' WHERE id = ?1 AND status = 'SEND_UNCONFIRMED'";
// The attempt mark leaves a reply "SEND_UNCONFIRMED" before the page
// answered, so both states may turn "SENT" or stay unconfirmed.
constexpr std::string_view kMarkSentSql =
    "UPDATE messages SET status = 'SENT' WHERE id = ?1 AND status IN ('QUEUED_PLATFORM', 'SEND_UNCONFIRMED')";
// The row is written even when the attempt mark left it unconfirmed
// already: a reader of the changed messages learns the send is over.
constexpr std::string_view kMarkUnconfirmedSql =
    "UPDATE messages SET status = 'SEND_UNCONFIRMED' WHERE id = ?1 AND status IN ('QUEUED_PLATFORM', "
    "'SEND_UNCONFIRMED')";
// A person's conversation the seller has marked done stays done: the reply
// confirmed now was queued before that (a later buyer message reopens it).
// A buyer message taken in after the reply was written (while the page sent
// it, or before a confirmed reply's unwritten rows are written at the next
// attempt) is not answered by it: the conversation keeps the state that
// message gave it, and the message stays unread. ?3 the reply.
constexpr std::string_view kConversationRepliedSql =
    "UPDATE conversations SET status = CASE WHEN later.inbound > 0 THEN status "
    "WHEN mode = 'HUMAN' AND status IN ('HANDLED', 'HUMAN_REVIEWED') THEN status ELSE 'AI_REPLIED' END, "
    "unread_count = MIN(unread_count, later.inbound), last_activity = ?2 "
    "FROM (SELECT COUNT(*) AS inbound FROM messages i WHERE i.conversation_id = ?1 AND i.direction = 'INBOUND' "
    "AND i.rowid > (SELECT r.rowid FROM messages r WHERE r.id = ?3)) AS later WHERE id = ?1";
constexpr std::string_view kConversationToPersonSql =
    "UPDATE conversations SET mode = 'HUMAN', status = 'SEND_UNCONFIRMED', decision_source = ?2 WHERE id = ?1";
constexpr std::string_view kAccountSendReadySql =
    "UPDATE platform_accounts SET adapter_state = 'SEND_READY', adapter_stage = ?3, adapter_version = ?3, "
    "capabilities_json = ?4, updated_at = ?2 WHERE id = ?1";
constexpr std::string_view kCreatedAtSql = "SELECT created_at FROM messages WHERE id = ?1";
constexpr std::string_view kConversationAccountSql =
    "SELECT COALESCE(platform_account_id, '') FROM conversations WHERE id = ?1";
constexpr std::string_view kCancelSql =
    "UPDATE messages SET status = 'CANCELLED' WHERE id = ?1 AND status = 'QUEUED_PLATFORM'";
constexpr std::string_view kConversationCancelledSql =
    "UPDATE conversations SET mode = 'HUMAN', status = 'HUMAN_HANDLING', decision_source = ?2 WHERE id = ?1";
// "A send under way" is a "SEND_UNCONFIRMED" row with a
// "platform.reply_send_started" record, read three ways on purpose, so no
// one fragment serves them: the snapshot's status (conversation_message.cpp)
// ends it at any outcome, the manual send's records included; the hand-over
// below ends it at a page's answer, verified or not, and leaves manual
// replies alone; the start-up hand-over ends it only at "unconfirmed" and
// takes the verified ones too, to write their lost "SENT".
// The seller's manual replies are left to the start-up hand-over: one
// that has a start may still be under way on the command's own thread.
constexpr std::string_view kInterruptedAttemptsSql =
    "SELECT m.id FROM messages m WHERE m.conversation_id = ?1 AND m.status = 'SEND_UNCONFIRMED' "
    "AND m.source IS NOT 'MANUAL' "
    "AND EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'platform.reply_send_started' "
    "AND a.entity_id = m.id) "
    "AND NOT EXISTS (SELECT 1 FROM audit_events a WHERE a.action IN "
    "('platform.reply_verified', 'platform.reply_unconfirmed') AND a.entity_id = m.id)";
// Replies a page confirmed whose "SENT" write was lost (homes written
// before the outcome became one transaction).
constexpr std::string_view kConfirmedUnwrittenSql =
    "SELECT m.id FROM messages m WHERE m.conversation_id = ?1 AND m.status = 'SEND_UNCONFIRMED' "
    "AND EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'platform.reply_verified' "
    "AND a.entity_id = m.id) "
    "AND NOT EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'platform.reply_unconfirmed' "
    "AND a.entity_id = m.id)";

// Through the account's index of bound conversations.
constexpr std::string_view kAccountQueuedConversationsSql =
    "SELECT DISTINCT c.id FROM conversations c JOIN messages m ON m.conversation_id = c.id "
    "WHERE c.platform_account_id = ?1 AND c.external_conversation_id IS NOT NULL "
    "AND m.status = 'QUEUED_PLATFORM'";
constexpr std::string_view kRunningStoreAccountsSql =
    "SELECT a.id, a.platform FROM platform_accounts a JOIN stores s ON s.id = a.store_id "
    "WHERE s.running = 1 ORDER BY a.rowid";

// ?1 a time no send still under way can have started before. The
// conversation's account and its platform choose the channel.
constexpr std::string_view kSendsInterruptedBeforeSql =
    "SELECT m.id, m.conversation_id, COALESCE(c.platform_account_id, ''), COALESCE(pa.platform, ''), "
    "EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'platform.reply_verified' AND a.entity_id = m.id) "
    "FROM messages m JOIN conversations c ON c.id = m.conversation_id "
    "LEFT JOIN platform_accounts pa ON pa.id = c.platform_account_id "
    "WHERE m.status = 'SEND_UNCONFIRMED' "
    "AND EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'platform.reply_send_started' "
    "AND a.entity_id = m.id AND a.created_at < ?1) "
    "AND NOT EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'platform.reply_unconfirmed' "
    "AND a.entity_id = m.id) "
    "ORDER BY m.rowid";

// ?1 as above. The seller's replies requested before it whose row was never
// written (it is written right before the trigger) nor their failure: the
// request's conversation, account and message id.
constexpr std::string_view kRequestsInterruptedBeforeSql =
    "SELECT a.entity_id, COALESCE(json_extract(a.detail_json, '$.accountId'), ''), "
    "json_extract(a.detail_json, '$.messageId') FROM audit_events a "
    "WHERE a.action = 'message.manual_send_requested' AND a.created_at < ?1 "
    "AND json_extract(a.detail_json, '$.messageId') IS NOT NULL "
    "AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.id = json_extract(a.detail_json, '$.messageId')) "
    "AND NOT EXISTS (SELECT 1 FROM audit_events f WHERE f.action = 'message.manual_send_failed' "
    "AND f.entity_id = a.entity_id "
    "AND json_extract(f.detail_json, '$.messageId') = json_extract(a.detail_json, '$.messageId')) "
    "ORDER BY a.id";

struct InterruptedRequest {
  std::string conversation_id;
  std::string account_id;
  std::string message_id;
};

db::DbResult<InterruptedRequest> read_interrupted_request(const db::Row& row) {
  return InterruptedRequest{.conversation_id = LUMORA_TRY(row.column_text(0)),
                            .account_id = LUMORA_TRY(row.column_text(1)),
                            .message_id = LUMORA_TRY(row.column_text(2))};
}

struct InterruptedSend {
  std::string message_id;
  ReplyDispatchTarget target;
  bool confirmed = false;
};

db::DbResult<InterruptedSend> read_interrupted_send(const db::Row& row) {
  InterruptedSend send;
  send.message_id = LUMORA_TRY(row.column_text(0));
  send.target.conversation_id = LUMORA_TRY(row.column_text(1));
  send.target.account_id = LUMORA_TRY(row.column_text(2));
  send.target.platform = LUMORA_TRY(row.column_text(3));
  send.confirmed = LUMORA_TRY(row.column_int(4)) != 0;
  return send;
}

// The reply's conversation and store, and the start of the run that
// planned it (its creation for a reply written before runs kept their
// start): the seller's overrules from then on withdraw it
// (read_seller_overrule). So does every earlier one the run could not see.
constexpr std::string_view kReplyVetoSql =
    "SELECT m.conversation_id, COALESCE(c.store_id, ''), COALESCE(m.run_started_at, m.created_at) "
    "FROM messages m LEFT JOIN conversations c ON c.id = m.conversation_id WHERE m.id = ?1";

struct VetoTarget {
  std::string conversation_id;
  std::string store_id;
  std::string since;
};

db::DbResult<VetoTarget> read_veto_target(const db::Row& row) {
  return VetoTarget{.conversation_id = LUMORA_TRY(row.column_text(0)),
                    .store_id = LUMORA_TRY(row.column_text(1)),
                    .since = LUMORA_TRY(row.column_text(2))};
}

using conversations::PageSendResult;
using conversations::WithdrawalReason;

// The detail of one of the attempt's events, with the channel's source.
json::Value event_detail(const ReplyChannel& channel, json::Object members) {
  if (!channel.source.empty()) members.insert_or_assign("source", json::Value(channel.source));
  return json::Value(std::move(members));
}

// The reply may have reached the buyer: it stays unconfirmed, is never sent
// again, and a person takes over the conversation.
// `source` is the conversation's decision source, the channel's own words
// for a send the page took without a receipt by default.
void hand_over_unconfirmed(db::DbConnection& connection, const ReplyChannel& channel,
                           const ReplyDispatchTarget& target, std::string_view message_id,
                           const json::Value& detail, std::string_view source = {}) {
  (void)db::write_in_one_transaction(
      connection,
      [&]() -> Status {
        LUMORA_TRY(db::execute(connection, kMarkUnconfirmedSql, {message_id}));
        LUMORA_TRY(db::execute(connection, kConversationToPersonSql,
                       {std::string_view(target.conversation_id),
                        source.empty() ? channel.unconfirmed_source : source}));
        return db::write_audit_event(
            connection, "platform.reply_unconfirmed", "message", message_id,
            event_detail(channel, {{"accountId", target.account_id}, {"automaticRetry", false}, {"detail", detail}}));
      },
      kReplyOutcomeWriteTries);
  (void)refresh_send_health(connection, target.account_id, channel.sending_health);
}

// The rows of a reply that reached the buyer, inside the caller's
// transaction.
Status write_sent(db::DbConnection& connection, const ReplyChannel& channel, const ReplyDispatchTarget& target,
                  std::string_view message_id) {
  const std::string now = now_text();
  LUMORA_TRY(db::execute(connection, kMarkSentSql, {message_id}));
  LUMORA_TRY(
      db::execute(connection, kConversationRepliedSql, {std::string_view(target.conversation_id), now, message_id}));
  return db::execute(connection, kAccountSendReadySql,
             {std::string_view(target.account_id), now, channel.adapter_stage, channel.send_ready_capabilities});
}

// The reply reached the buyer. A failing write is tried again, the send
// never is. When the outcome cannot be written at all, its event alone is
// tried: the reply stays "SEND_UNCONFIRMED" (never sent again) and the next
// attempt in the conversation writes "SENT" from the event.
void record_confirmed(db::DbConnection& connection, const ReplyChannel& channel, const ReplyDispatchTarget& target,
                      std::string_view message_id, const json::Value& receipt) {
  const json::Value detail = event_detail(channel, {{"accountId", target.account_id}, {"receipt", receipt}});
  const Status written = db::write_in_one_transaction(
      connection,
      [&]() -> Status {
        LUMORA_TRY(write_sent(connection, channel, target, message_id));
        return db::write_audit_event(connection, "platform.reply_verified", "message", message_id, detail);
      },
      kReplyOutcomeWriteTries);
  if (!written) (void)db::write_audit_event(connection, "platform.reply_verified", "message", message_id, detail);
  (void)refresh_send_health(connection, target.account_id, channel.sending_health);
}

// The page answered that nothing was triggered: the reply waits for the next
// attempt. One that cannot be put back is held like a possibly sent one,
// in words that say the page did not click.
void record_not_clicked(db::DbConnection& connection, const ReplyChannel& channel, const ReplyDispatchTarget& target,
                        std::string_view message_id, const json::Value& receipt, bool attempt_recorded) {
  const auto audit_not_dispatched = [&]() -> Status {
    return db::write_audit_event(connection, "platform.reply_not_dispatched", "message", message_id,
                                 event_detail(channel, {{"accountId", target.account_id}, {"detail", receipt}}));
  };
  if (!attempt_recorded) {
    (void)audit_not_dispatched();
    return;
  }
  const Status returned = db::write_in_one_transaction(connection, [&]() -> Status {
    const std::int64_t changed =
        LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kReturnToQueueSql, {message_id})));
    if (changed != 1) return fail("待发送回复已不在发送中");
    return audit_not_dispatched();
  });
  if (!returned) hand_over_unconfirmed(connection, channel, target, message_id, receipt, kUnreturnedReplySource);
}

// The age of the reply at the check in whole seconds (truncated toward
// zero), or none when either time is no RFC 3339 time.
std::optional<std::int64_t> age_seconds(std::string_view created_at, std::string_view check_time) {
  const auto created = parse_rfc3339(created_at);
  const auto checked = parse_rfc3339(check_time);
  if (!created || !checked) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(*checked - *created).count();
}

// Cancels the reply when it is too old at `check_time`; true when it was.
Result<bool> cancel_when_stale(db::DbConnection& connection, const ReplyChannel& channel,
                               std::string_view conversation_id, std::string_view message_id,
                               std::string_view check_time) {
  const std::string created_at = LUMORA_TRY(db::with_error_text(
      db::query_single_row(connection, kCreatedAtSql, {message_id}, db::text_column0)));
  const std::int64_t limit = reply_max_age_seconds();
  const auto age = age_seconds(created_at, check_time);
  if (age && *age <= limit) return false;
  const std::string source = age ? reply_too_old_source(channel, limit) : reply_unverifiable_age_source(channel);
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    LUMORA_TRY(db::execute(connection, kCancelSql, {message_id}));
    LUMORA_TRY(db::execute(connection, kConversationCancelledSql, {conversation_id, std::string_view(source)}));
    return db::write_audit_event(connection, "platform.reply_expired_cancelled", "message", message_id,
                                 json::Value::object({{"conversationId", conversation_id},
                                                      {"createdAt", created_at},
                                                      {"checkedAt", check_time},
                                                      {"ageSeconds", age ? json::Value(*age) : json::Value()},
                                                      {"maxAgeSeconds", limit},
                                                      {"automaticRetry", false}}));
  }));
  const auto account_id = db::query_single_row(connection, kConversationAccountSql, {conversation_id}, db::text_column0);
  if (account_id) (void)refresh_send_health(connection, *account_id, channel.sending_health);
  return true;
}

// Withdraws the reply when the seller has overruled it; true when it may
// not go out (withdrawn now, or no longer queued).
Result<bool> withdraw_when_vetoed(db::DbConnection& connection, std::string_view message_id) {
  const std::optional<ReplyVeto> veto = LUMORA_TRY(read_reply_veto(connection, message_id));
  if (!veto) return false;
  LUMORA_TRY(conversations::withdraw_reply(connection, message_id, veto->code, veto->text));
  return true;
}

void wait_reply_delay(db::DbConnection& connection, const ReplyDispatchTarget& target,
                      const QueuedPlatformReply& reply, const Pause& wait) {
  const auto delay = read_reply_delay(connection);
  if (delay.count() < 1) return;
  (void)db::write_audit_event(connection, "platform.reply_delay_waiting", "message", reply.message_id,
                              json::Value::object({{"conversationId", target.conversation_id},
                                                   {"accountId", target.account_id},
                                                   {"delayMs", static_cast<long long>(delay.count())},
                                                   {"reason", "OWNER_CONFIGURED_REPLY_DELAY"}}));
  wait(delay);
}

// The road a platform's replies take: the JD merchant client's or the pages'.
const ReplyChannel& channel_of_platform(std::string_view platform) {
  return domain::is_jd_platform(platform) ? kJdClientReplyChannel : kPageReplyChannel;
}

}  // namespace

std::int64_t reply_max_age_seconds() {
  return std::max<std::int64_t>(0, service_config().integer("replies.max_age_seconds", kDefaultReplyMaxAgeSeconds));
}

std::chrono::milliseconds read_reply_delay(db::DbConnection& connection) {
  const auto settings = ai_model_center::load_settings(connection);
  if (!settings) return std::chrono::milliseconds{0};
  return std::chrono::milliseconds{std::clamp<std::int64_t>(settings->reply_delay_ms, 0, kMaxReplyDelay.count())};
}

std::string reply_too_old_source(const ReplyChannel& channel, std::int64_t max_age_seconds) {
  return std::string(channel.expired_source_prefix) + "历史回复已取消：等待平台发送已超过 " +
         std::to_string(max_age_seconds) + " 秒，需人工确认当前会话";
}

std::string reply_unverifiable_age_source(const ReplyChannel& channel) {
  return std::string(channel.expired_source_prefix) + "历史回复已取消：无法核验生成时间，需人工确认当前会话";
}

Result<std::optional<ReplyVeto>> read_reply_veto(db::DbConnection& connection, std::string_view message_id) {
  const auto target =
      LUMORA_TRY(db::query_optional_row(connection, kReplyVetoSql, {db::SqlValue(message_id)}, read_veto_target));
  // A reply whose row is gone has nothing left to send.
  if (!target) return ReplyVeto{.code = "REPLY_REMOVED", .text = "待发送回复已删除"};
  const auto reason =
      LUMORA_TRY(read_seller_overrule(connection, target->conversation_id, target->store_id, target->since));
  if (!reason) return std::nullopt;
  return ReplyVeto{.code = std::string(withdrawal_reason_code(*reason)),
                   .text = std::string(withdrawal_reason_text(*reason))};
}

Result<std::optional<QueuedPlatformReply>> cancel_stale_reply(db::DbConnection& connection,
                                                              const ReplyChannel& channel,
                                                              std::string_view conversation_id,
                                                              std::string_view check_time) {
  auto kept = LUMORA_TRY(coalesce_queued_replies(connection, conversation_id));
  if (!kept) return std::nullopt;
  if (LUMORA_TRY(cancel_when_stale(connection, channel, conversation_id, kept->message_id, check_time))) {
    return std::nullopt;
  }
  return kept;
}

Status cancel_stale_account_replies(db::DbConnection& connection, const ReplyChannel& channel,
                                    std::string_view account_id, std::string_view check_time) {
  const auto conversations = LUMORA_TRY(
      db::query_rows(connection, kAccountQueuedConversationsSql, {db::SqlValue(account_id)}, db::text_column0));
  for (const std::string& conversation_id : conversations) {
    LUMORA_TRY(cancel_stale_reply(connection, channel, conversation_id, check_time));
  }
  return {};
}

void cancel_stale_replies_of_running_stores(db::DbConnection& connection, std::string_view check_time) {
  const auto accounts = db::query_rows(connection, kRunningStoreAccountsSql,
                                       [](const db::Row& row) -> db::DbResult<std::pair<std::string, std::string>> {
                                         return std::pair{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_text(1))};
                                       });
  if (!accounts) return;
  for (const auto& [account_id, platform] : *accounts) {
    (void)cancel_stale_account_replies(connection, channel_of_platform(platform), account_id, check_time);
  }
}

Status record_send_attempt(db::DbConnection& connection, const ReplyDispatchTarget& target,
                           const QueuedPlatformReply& reply) {
  std::optional<ReplyVeto> vetoed;
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // Read under the write lock: a seller's change either committed before
    // (and is seen here) or waits until the attempt is recorded.
    vetoed = LUMORA_TRY(read_reply_veto(connection, reply.message_id));
    if (vetoed) {
      LUMORA_TRY(conversations::withdraw_reply(connection, reply.message_id, vetoed->code, vetoed->text));
      return {};
    }
    const std::int64_t marked = LUMORA_TRY(
        db::with_error_text(db::execute_sql(connection, kMarkAttemptSql, {std::string_view(reply.message_id)})));
    if (marked != 1) return fail("待发送回复已不在发送队列中");
    return db::write_audit_event(connection, kReplySendStartedAction, "message", reply.message_id,
                                 json::Value::object({{"accountId", target.account_id},
                                                      {"conversationId", target.conversation_id}}));
  }));
  if (vetoed) return fail(vetoed->text);
  return {};
}

void hand_over_interrupted_sends(db::DbConnection& connection, const ReplyChannel& channel,
                                 const ReplyDispatchTarget& target) {
  const auto confirmed = db::query_rows(connection, kConfirmedUnwrittenSql,
                                        std::initializer_list<db::SqlValue>{target.conversation_id}, db::text_column0);
  for (const std::string& message_id : confirmed.value_or(std::vector<std::string>{})) {
    (void)db::write_in_one_transaction(connection,
                                       [&]() { return write_sent(connection, channel, target, message_id); });
  }
  const auto stopped = db::query_rows(connection, kInterruptedAttemptsSql,
                                      std::initializer_list<db::SqlValue>{target.conversation_id}, db::text_column0);
  if (!stopped) return;
  for (const std::string& message_id : *stopped) {
    hand_over_unconfirmed(connection, channel, target, message_id,
                          json::Value::object({{"error", kInterruptedSendText}}), kInterruptedSendSource);
  }
}

bool hand_over_sends_interrupted_before(db::DbConnection& connection, std::string_view started_before) {
  const auto stopped = db::query_rows(connection, kSendsInterruptedBeforeSql,
                                      std::initializer_list<db::SqlValue>{started_before}, read_interrupted_send);
  if (!stopped) return false;
  for (const InterruptedSend& send : *stopped) {
    const ReplyChannel& channel = channel_of_platform(send.target.platform);
    if (send.confirmed) {
      (void)db::write_in_one_transaction(
          connection, [&]() { return write_sent(connection, channel, send.target, send.message_id); });
    } else {
      hand_over_unconfirmed(connection, channel, send.target, send.message_id,
                            json::Value::object({{"error", kInterruptedSendText}}), kInterruptedSendSource);
    }
  }
  // Should a close fail, the request keeps overruling: nothing goes out twice.
  const auto requests = db::query_rows(connection, kRequestsInterruptedBeforeSql,
                                       std::initializer_list<db::SqlValue>{started_before}, read_interrupted_request);
  for (const InterruptedRequest& request : requests.value_or(std::vector<InterruptedRequest>{})) {
    record_manual_send_failed(connection, request.conversation_id, request.account_id, request.message_id,
                              kManualSendInterruptedText);
  }
  return requests.has_value();
}

void attempt_queued_reply(db::DbConnection& connection, const ReplyChannel& channel, const ReplyDispatchTarget& target,
                          const ReplySender& send, const Pause& wait) {
  hand_over_interrupted_sends(connection, channel, target);

  const auto fresh = cancel_stale_reply(connection, channel, target.conversation_id, now_text());
  if (!fresh) {
    (void)db::write_audit_event(connection, "platform.reply_queue_read_failed", "conversation", target.conversation_id,
                                event_detail(channel, {{"accountId", target.account_id}, {"error", fresh.error()}}));
    return;
  }
  if (!*fresh) return;
  const QueuedPlatformReply& reply = **fresh;

  if (channel.waits_reply_delay) wait_reply_delay(connection, target, reply, wait);
  if (reply_dispatch_backoff_active(connection, reply.message_id)) return;

  // The last look before anything is typed: the delay may have given the
  // seller time to overrule the reply, and time to age it.
  const auto vetoed = withdraw_when_vetoed(connection, reply.message_id);
  if (!vetoed || *vetoed) return;
  const auto stale = cancel_when_stale(connection, channel, target.conversation_id, reply.message_id, now_text());
  if (!stale || *stale) return;

  bool attempt_recorded = false;
  bool attempt_refused = false;
  const conversations::PageReplyTarget page_target{
      .platform = target.platform,
      .platform_account_id = target.account_id,
      .external_conversation_id = target.external_conversation_id,
      .customer_ref = target.customer_ref,
      .before_send = [&]() -> Status {
        Status recorded = record_send_attempt(connection, target, reply);
        attempt_recorded = recorded.has_value();
        attempt_refused = !attempt_recorded;
        return recorded;
      }};
  const auto sent = send(page_target, reply.text);

  if (!sent) {
    if (attempt_recorded) {
      // The send was triggered before the failure: it may have arrived.
      hand_over_unconfirmed(connection, channel, target, reply.message_id,
                            json::Value::object({{"error", sent.error()}}));
      return;
    }
    // A reply withdrawn or gone at the last look is not a failed dispatch.
    if (attempt_refused) return;
    (void)db::write_audit_event(connection, "platform.reply_dispatch_failed", "message", reply.message_id,
                                event_detail(channel, {{"accountId", target.account_id}, {"error", sent.error()}}));
    return;
  }
  if (sent->clicked && sent->verified) {
    record_confirmed(connection, channel, target, reply.message_id, sent->receipt);
    return;
  }
  if (!sent->clicked) {
    record_not_clicked(connection, channel, target, reply.message_id, sent->receipt, attempt_recorded);
    return;
  }
  hand_over_unconfirmed(connection, channel, target, reply.message_id, sent->receipt);
}

}  // namespace lumora::conversations
