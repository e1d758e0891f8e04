#include "jd_client/jd_reception_round.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "common/json/value.h"
#include "common/text.h"
#include "common/time_text.h"
#include "conversations/channel_marks.h"
#include "conversations/page_message_intake.h"
#include "conversations/reply_attempt.h"
#include "db/audit_writer.h"
#include "jd_client/jd_client_lock.h"
#include "jd_client/jd_message_ingest.h"
#include "jd_client/jd_page_reads.h"
#include "jd_client/jd_reception_round_choice.h"
#include "jd_client/jd_reply_send.h"
#include "jd_client/jd_watermark.h"
#include "stores/jd_identity.h"

namespace lumora::jd_client {
namespace {

using namespace std::chrono_literals;

constexpr auto kOpenedSessionWait = 350ms;
constexpr std::int64_t kUnreadTakeLimit = 20;
constexpr std::string_view kEntityType = "platform_account";

// The channel marks of every usable round: the account at least drafts
// through the local channel (an account that sends keeps that, with its
// capabilities; its stage and version become the channel's). The store is
// stopped when its runtime state says so, its running flag follows, and its
// reply mode stays the seller's. The account is at least DRAFT_READY once
// marked, so the reading texts only show for an account gone meanwhile.
constexpr conversations::ChannelMarks kJdChannelMarks{
    .adapter_state = "DRAFT_READY",
    .capabilities = R"(["message_monitor","message_read","draft_generate"])",
    .adapter_version = "jd-cdp-v1",
    .outranking_state_keeps_version = false,
    .status_message = "京东本机消息通道已连接，后台监听顾客会话",
    .confirms_login = false,
    .stopped_by_runtime_state = true,
    .switches_on_auto_replies = false,
    .stopped_health = "本机已停止店铺运行",
    .sending_health = "京东消息读取与发送回执已核验，后台自动接待中",
    .drafting_health = "京东本机消息通道正在后台监听",
    .reading_health = "京东本机消息通道正在后台监听",
    .reading_runtime_state = "RUNNING_DRAFT",
};

// One round's work after the probe.
class Round {
 public:
  Round(db::DbConnection& connection, command::AppState& state, const JdReceptionAccount& account,
        const JdReceptionChannel& channel, bool recent_notification_signal)
      : connection_(connection),
        state_(state),
        account_(account),
        channel_(channel),
        recent_(recent_notification_signal) {}

  // Takes a session's messages and sends its queued reply. `timestamp` is
  // stored after a successful take when set; an ingest failure is reported
  // only when `report_failure`.
  Status handle(std::string_view customer_key, std::span<const desktop::JdMessage> messages, std::size_t take_count,
                bool catchup, std::optional<std::int64_t> timestamp, bool report_failure) {
    const std::string external = std::string(kJdReceptionSessionPrefix) + std::string(customer_key);
    const JdIngestSession session{.account_id = account_.account_id,
                                  .store_id = account_.store_id,
                                  .customer_key = std::string(customer_key),
                                  .external_conversation_id = external,
                                  .conversation_id = conversations::platform_conversation_key(account_.account_id, external)};
    if (catchup && take_count == 0) take_count = 1;
    auto intake = ingest_jd_session_messages(connection_, state_, session, messages, take_count > 0, take_count);
    if (intake) {
      // A message the intake could not take keeps the session's time
      // unstored, so the session is read again in a later round: the
      // client no longer counts it unread once this round opened it.
      if (timestamp && *timestamp > 0 && !is_blank(customer_key) && intake->all_taken) {
        LUMORA_TRY(store_meta_integer(connection_, jd_session_timestamp_key(account_.account_id, customer_key),
                                      *timestamp));
      }
      if (catchup && intake->taken > 0) clear_jd_pending_notification(connection_, account_.account_id);
    } else if (report_failure) {
      (void)db::write_audit_event(connection_, "platform.message_ingest_failed", kEntityType, account_.account_id,
                                  json::Value::object({{"source", "JD_CDP_STABLE_MID"},
                                                       {"sessionId", external},
                                                       {"error", intake.error()}}));
    }
    dispatch_jd_reply(connection_, account_.account_id, session.conversation_id, external, channel_.send);
    handled_.insert(jd_folded_customer(customer_key));
    return {};
  }

  bool catchup_needed(std::string_view customer_key, std::span<const desktop::JdMessage> messages) {
    return jd_reception_catchup_needed(connection_, account_.account_id, customer_key, messages, recent_);
  }

  bool handled(std::string_view customer) const { return handled_.contains(jd_folded_customer(customer)); }

 private:
  db::DbConnection& connection_;
  command::AppState& state_;
  const JdReceptionAccount& account_;
  const JdReceptionChannel& channel_;
  const bool recent_;
  JdCustomerSet handled_;
};

// The key of the listed buyer session that is `customer` with ASCII letters
// compared case-insensitively, else `customer`.
std::string listed_customer_key(std::span<const desktop::JdSession> sessions, std::string_view customer) {
  for (const desktop::JdSession& session : sessions) {
    if (!is_jd_buyer_session(session)) continue;
    const std::string key = jd_customer_key(session);
    if (jd_same_customer(key, customer)) return key;
  }
  return std::string(customer);
}

Status mark_channel(db::DbConnection& connection, const JdReceptionAccount& account, std::string_view now) {
  return conversations::write_channel_marks(connection, account.account_id, account.store_id, now, kJdChannelMarks);
}

}  // namespace

JdReceptionChannel JdReceptionChannel::through(JdDevToolsEndpoint endpoint, Pause pause) {
  JdReceptionChannel channel;
  channel.endpoint = endpoint;
  channel.pause = pause;
  channel.send = [endpoint, pause](std::string_view session_id, std::string_view reply,
                                   const std::function<Status()>& before_send) {
    return send_jd_reply(session_id, reply, before_send, endpoint, pause);
  };
  return channel;
}

Result<JdReceptionOutcome> run_jd_reception_round(db::DbConnection& connection, command::AppState& state,
                                                  const JdReceptionAccount& account,
                                                  bool pending_notification_detected, bool recent_notification_signal,
                                                  const JdReceptionChannel& given) {
  const JdReceptionChannel channel = given.send ? given : JdReceptionChannel::through(given.endpoint, given.pause);
  const JdDevToolsEndpoint& endpoint = channel.endpoint;
  const desktop::JdSessionProbe probe = LUMORA_TRY(probe_jd_sessions(endpoint));
  if (!probe.ready) return fail(std::string(kJdSessionsNotReady));
  // Only the bound seller's client is read from or sent into.
  const auto observed = stores::jd_client_identity_fingerprint(probe);
  if (!observed || *observed != account.bound_fingerprint) {
    return JdReceptionOutcome{.identity_mismatch = true, .observed_fingerprint_present = observed.has_value()};
  }

  const std::string now = now_text();
  LUMORA_TRY(mark_channel(connection, account, now));
  LUMORA_TRY(conversations::cancel_stale_account_replies(connection, conversations::kJdClientReplyChannel,
                                                         account.account_id, now));

  JdCustomerSet catchup;
  const std::vector<desktop::JdSession> chosen =
      choose_jd_sessions(probe.sessions, connection, account.account_id, catchup, pending_notification_detected);
  std::int64_t customer_sessions = 0;
  std::int64_t unread_sessions = 0;
  for (const desktop::JdSession& session : probe.sessions) {
    if (!is_jd_buyer_session(session)) continue;
    ++customer_sessions;
    if (session.newmsg > 0) ++unread_sessions;
  }

  desktop::JdMessageProbe reception;
  if (auto read = read_jd_messages(kJdReceptionPageFragment, endpoint)) reception = std::move(*read);
  const std::string reception_customer(trim(reception.current_customer_ref));
  const auto background_catchup = pending_notification_detected
                                      ? static_cast<std::int64_t>(chosen.size())
                                      : std::count_if(chosen.begin(), chosen.end(), [&](const desktop::JdSession& session) {
                                          return catchup.contains(jd_folded_customer(session.customer_ref));
                                        });

  Round round(connection, state, account, channel, recent_notification_signal);
  for (const desktop::JdSession& session : chosen) {
    const std::string customer_key = jd_customer_key(session);
    const bool on_reception_page = reception.ready && jd_same_customer(customer_key, reception_customer);
    desktop::JdMessageProbe opened;
    if (!on_reception_page) {
      // Opening a session and reading it is one step of page work: a reply
      // being sent elsewhere must not see its session switched under it.
      auto page_lock = lock_jd_client_pages(endpoint);
      if (!page_lock) continue;
      const json::Value answer = LUMORA_TRY(open_jd_direct_session(customer_key, endpoint));
      const json::Value* activated = answer.find("activated");
      if (activated == nullptr || !(*activated == json::Value(true))) {
        (void)db::write_audit_event(connection, "platform.jd_session_select_failed", kEntityType, account.account_id,
                                    json::Value::object({{"sessionId", session.id},
                                                         {"customerRef", customer_key},
                                                         {"backgroundActivation", true}}));
        continue;
      }
      channel.pause(kOpenedSessionWait);
      opened = LUMORA_TRY(read_jd_messages(kJdChatPageFragment, endpoint));
      // A transcript that is not this buyer's (the page still shows another
      // one) is never taken as this buyer's messages.
      if (!opened.ready || !jd_same_customer(opened.current_customer_ref, customer_key)) continue;
    }
    const std::vector<desktop::JdMessage>& messages = on_reception_page ? reception.messages : opened.messages;
    std::size_t take = session.newmsg >= 1 ? static_cast<std::size_t>(std::min(session.newmsg, kUnreadTakeLimit))
                                           : count_inbound_after_last_outbound(messages);
    const bool catchup_applies = on_reception_page && round.catchup_needed(customer_key, messages);
    LUMORA_TRY(round.handle(customer_key, messages, take, catchup_applies, session.timestamp, true));
  }

  if (reception.ready && !reception_customer.empty() && !round.handled(reception_customer)) {
    // The reception page may spell a buyer the session list names in other
    // letter case ("Buyer9", "buyer9"): the buyer keeps the list's key, so
    // the conversation and its watermark stay the ones the rounds that
    // took the buyer from the list use.
    const std::string customer = listed_customer_key(probe.sessions, reception_customer);
    const bool catchup_applies = round.catchup_needed(customer, reception.messages);
    LUMORA_TRY(round.handle(customer, reception.messages,
                            count_inbound_after_last_outbound(reception.messages), catchup_applies, std::nullopt,
                            false));
  }

  LUMORA_TRY(db::write_audit_event(
      connection, "platform.jd_cdp_probed", kEntityType, account.account_id,
      json::Value::object(
          {{"source", "JD_CDP_LOCAL"},
           {"customerSessionCount", customer_sessions + (reception_customer.empty() ? 0 : 1)},
           {"unreadCustomerCount", unread_sessions},
           {"pendingNotificationDetected", pending_notification_detected},
           {"recentNotificationSignal", recent_notification_signal},
           {"backgroundCatchupSessionCount", static_cast<std::int64_t>(background_catchup)},
           {"timestampCatchupSessionCount", static_cast<std::int64_t>(catchup.size())},
           {"receptionCustomer", reception_customer.empty() ? json::Value() : json::Value(reception_customer)},
           {"editorReady", probe.editor_ready},
           {"sendReady", probe.send_ready}})));
  return JdReceptionOutcome{};
}

}  // namespace lumora::jd_client
