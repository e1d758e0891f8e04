// The one reply road, run for both senders: the platform page (the session
// cycle's reply step) and the JD merchant client. Each case runs once per
// road; what differs between the roads is only the channel's fixed words.
#include "conversations/reply_attempt.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversations/conversation_message.h"
#include "conversations/channel_marks.h"
#include "conversations/conversation_state_commands.h"
#include "conversations/send_health.h"
#include "conversations/session_cycle_rows.h"
#include "jd_client/jd_reply_dispatch.h"
#include "reply_queue_fixture.h"
#include "sessions/reply_dispatch.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using conversations::PageReplyTarget;
using conversations::PageSendResult;

// A send scripted by the test: how far it gets (the attempt record is asked
// for right before the trigger), what it answers, and what the seller does
// while it selects and types.
struct ScriptedSend {
  enum class Step { kBeforeTrigger, kTriggered, kStopsMidSend };

  Step step = Step::kTriggered;
  Result<PageSendResult> answer = PageSendResult{};
  std::function<void()> while_typing;
  // Called once the send was triggered, before the page answers.
  std::function<void()> while_sending;
  std::vector<std::string> sent_texts;
  std::vector<PageReplyTarget> targets;

  Result<PageSendResult> operator()(const PageReplyTarget& target, std::string_view reply) {
    targets.push_back(target);
    if (while_typing) while_typing();
    if (step != Step::kBeforeTrigger) {
      if (auto recorded = target.before_send(); !recorded) return fail(recorded.error());
      sent_texts.emplace_back(reply);
      if (while_sending) while_sending();
      // The process ends while the page works on the send.
      if (step == Step::kStopsMidSend) throw std::runtime_error("process stopped");
    }
    return answer;
  }
};

PageSendResult page_answer(bool clicked, bool verified) {
  return PageSendResult{.receipt = json::Value::object({{"send", "ok"}}), .clicked = clicked, .verified = verified};
}

// A road: its channel and how its dispatch is called with the scripted send.
struct Road {
  const char* name;
  const conversations::ReplyChannel* channel;
  std::string platform;
  std::function<void(db::DbConnection&, ScriptedSend&, std::vector<std::chrono::milliseconds>&)> dispatch;
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

struct PageSenderAdapter final : conversations::PageReplySender {
  explicit PageSenderAdapter(ScriptedSend& script) : script_(script) {}
  Result<PageSendResult> send(const PageReplyTarget& target, std::string_view reply) override {
    return script_(target, reply);
  }
  ScriptedSend& script_;
};

const Road kRoads[] = {
    {"Page", &conversations::kPageReplyChannel, "美团",
     [](db::DbConnection& connection, ScriptedSend& script, std::vector<std::chrono::milliseconds>& waits) {
       PageSenderAdapter sender(script);
       dispatch_queued_reply(connection, sender,
                             conversations::ReplyDispatchTarget{.account_id = "a1",
                                                 .platform = "美团",
                                                 .conversation_id = "c1",
                                                 .external_conversation_id = "ext-1",
                                                 .customer_ref = "买家"},
                             [&waits](std::chrono::milliseconds delay) { waits.push_back(delay); });
     }},
    {"JdClient", &conversations::kJdClientReplyChannel, "京东",
     [](db::DbConnection& connection, ScriptedSend& script, std::vector<std::chrono::milliseconds>&) {
       jd_client::dispatch_jd_reply(
           connection, "a1", "c1", "ext-1",
           [&script](std::string_view session_id, std::string_view reply, const std::function<Status()>& before_send) {
             return script(PageReplyTarget{.platform = "京东",
                                           .platform_account_id = "a1",
                                           .external_conversation_id = std::string(session_id),
                                           .customer_ref = {},
                                           .before_send = before_send},
                           reply);
           });
     }},
};

constexpr std::string_view kStarted = R"(platform.reply_send_started {"accountId":"a1","conversationId":"c1"})";

class ReplyAttemptTest : public testing::ReplyQueueDatabase, public ::testing::WithParamInterface<Road> {
 protected:
  ReplyAttemptTest() {
    db().exec("INSERT INTO settings (id, system_prompt, fallback_reply) VALUES (1, 'p', 'f')");
    set_reply_delay(0);
    db().exec("UPDATE stores SET reply_mode = 'auto'");
  }

  const Road& road() const { return GetParam(); }
  const conversations::ReplyChannel& channel() const { return *road().channel; }

  void set_reply_delay(long long delay_ms) {
    const db::SqlValue params[] = {static_cast<std::int64_t>(delay_ms)};
    db().exec("UPDATE settings SET reply_delay_ms = ?1 WHERE id = 1", params);
  }

  void dispatch(ScriptedSend& send) { road().dispatch(connection(), send, waits); }

  std::string conversation() {
    return text_of("SELECT mode || '|' || status || '|' || decision_source || '|' || unread_count || '|' || "
                   "last_activity FROM conversations WHERE id = 'c1'");
  }
  std::string account() {
    return text_of("SELECT adapter_state || '|' || adapter_stage || '|' || adapter_version || '|' || "
                   "capabilities_json || '|' || updated_at FROM platform_accounts WHERE id = 'a1'");
  }
  // The closing members of a detail: the channel's source, if it has one.
  std::string source_tail() const {
    return channel().source.empty() ? "}" : ",\"source\":\"" + std::string(channel().source) + "\"}";
  }
  // The events of a send stopped midway and handed over afterwards.
  std::string interrupted_send_events() const {
    return std::string(kStarted) +
           "\n" R"(platform.reply_unconfirmed {"accountId":"a1","automaticRetry":false,"detail":{"error":")" +
           std::string(conversations::kInterruptedSendText) + "\"}" + source_tail();
  }
  std::string handed_over() const {
    return "HUMAN|SEND_UNCONFIRMED|" + std::string(channel().unconfirmed_source) + "|2|t0";
  }
  // A send stopped midway may never have been clicked: the conversation
  // says it cannot tell, not that the platform clicked.
  static std::string interrupted_handed_over() {
    return "HUMAN|SEND_UNCONFIRMED|" + std::string(conversations::kInterruptedSendSource) + "|2|t0";
  }
  std::string sent_account() const {
    return "SEND_READY|" + std::string(channel().adapter_stage) + "|" + std::string(channel().adapter_stage) + "|" +
           std::string(channel().send_ready_capabilities) + "|" + std::string(testing::kQueueNow);
  }

  std::vector<std::chrono::milliseconds> waits;
};

constexpr std::string_view kUntouchedConversation = "AUTO|WAITING|等待决策|2|t0";
constexpr std::string_view kRepliedConversation = "AUTO|AI_REPLIED|等待决策|0|2026-03-01T10:00:00.000Z";
constexpr std::string_view kUntouchedAccount = "NOT_INSTALLED|mock||[]|t0";

TEST_P(ReplyAttemptTest, EachOutcomeWritesItsRowsAndOnlyAReplyThatSurelyStayedIsSentAgain) {
  struct Case {
    const char* name;
    ScriptedSend::Step step;
    Result<PageSendResult> answer;
    std::string_view message_status;
    std::string conversation;
    std::string account;
    std::vector<std::string> events;
  };
  const std::string tail = source_tail();
  const Case cases[] = {
      {"confirmed", ScriptedSend::Step::kTriggered, page_answer(true, true), "SENT",
       std::string(kRepliedConversation), sent_account(),
       {std::string(kStarted), R"(platform.reply_verified {"accountId":"a1","receipt":{"send":"ok"})" + tail}},
      {"clicked, not confirmed", ScriptedSend::Step::kTriggered, page_answer(true, false), "SEND_UNCONFIRMED",
       handed_over(), std::string(kUntouchedAccount),
       {std::string(kStarted),
        R"(platform.reply_unconfirmed {"accountId":"a1","automaticRetry":false,"detail":{"send":"ok"})" + tail}},
      {"the page triggered nothing", ScriptedSend::Step::kTriggered, page_answer(false, false), "QUEUED_PLATFORM",
       std::string(kUntouchedConversation), std::string(kUntouchedAccount),
       {std::string(kStarted), R"(platform.reply_not_dispatched {"accountId":"a1","detail":{"send":"ok"})" + tail}},
      {"nothing typed", ScriptedSend::Step::kBeforeTrigger, page_answer(false, false), "QUEUED_PLATFORM",
       std::string(kUntouchedConversation), std::string(kUntouchedAccount),
       {R"(platform.reply_not_dispatched {"accountId":"a1","detail":{"send":"ok"})" + tail}},
      {"an error before the send", ScriptedSend::Step::kBeforeTrigger, fail("会话窗口不存在"), "QUEUED_PLATFORM",
       std::string(kUntouchedConversation), std::string(kUntouchedAccount),
       {R"(platform.reply_dispatch_failed {"accountId":"a1","error":"会话窗口不存在")" + tail}},
      {"an error after the send was triggered", ScriptedSend::Step::kTriggered, fail("脚本执行超时"),
       "SEND_UNCONFIRMED", handed_over(), std::string(kUntouchedAccount),
       {std::string(kStarted),
        R"(platform.reply_unconfirmed {"accountId":"a1","automaticRetry":false,"detail":{"error":"脚本执行超时"})" +
            tail}},
  };
  int reply = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().exec(
        "UPDATE conversations SET mode = 'AUTO', status = 'WAITING', decision_source = '等待决策', "
        "unread_count = 2, last_activity = 't0'; UPDATE messages SET status = 'SENT'; "
        "UPDATE platform_accounts SET adapter_state = 'NOT_INSTALLED', adapter_stage = 'mock', "
        "adapter_version = '', capabilities_json = '[]', updated_at = 't0'");
    const std::string id = "m" + std::to_string(++reply);
    queue(id, "您好，已为您发货", "2026-03-01T09:59:00.000Z");
    ScriptedSend send;
    send.step = c.step;
    send.answer = c.answer;
    dispatch(send);

    ASSERT_EQ(send.targets.size(), 1u);
    EXPECT_EQ(send.targets[0].platform, road().platform);
    EXPECT_EQ(send.targets[0].platform_account_id, "a1");
    EXPECT_EQ(send.targets[0].external_conversation_id, "ext-1");
    EXPECT_EQ(status_of(id), c.message_status);
    EXPECT_EQ(conversation(), c.conversation);
    EXPECT_EQ(account(), c.account);
    std::string events;
    for (const std::string& line : c.events) events += (events.empty() ? "" : "\n") + line;
    EXPECT_EQ(events_of(id), events);

    // Within the age limit and past the back-off, only a reply still queued
    // is picked again; one that may have arrived never is.
    ScriptedSend next;
    next.answer = page_answer(true, true);
    clock_.advance(20s);
    dispatch(next);
    EXPECT_EQ(next.targets.size(), c.message_status == "QUEUED_PLATFORM" ? 1u : 0u);
    clock_.set(*parse_rfc3339(testing::kQueueNow));
  }
}

// A store that says its sends are verified stops saying so once its
// account's latest replies all ended without a receipt (clicked but
// unconfirmed, or cancelled when too old to send), keeps the warning
// through the roads' own health writes, and says it again once a reply is
// confirmed.
TEST_P(ReplyAttemptTest, AStoreWhoseRepliesGoUnconfirmedSaysSoUntilOneIsConfirmed) {
  db().exec(
      "UPDATE stores SET primary_account_id = 'a1', integration_kind = 'REAL', runtime_state = 'RUNNING_SEND', "
      "health_message = '" + std::string(channel().sending_health) + "'; "
      "UPDATE platform_accounts SET adapter_state = 'SEND_READY'");
  const auto health = [this] { return text_of("SELECT health_message FROM stores WHERE id = 's1'"); };
  int reply = 0;
  enum class End { kConfirmed, kUnconfirmed, kTooOld };
  const auto send_one = [&](End end) {
    db().exec("UPDATE conversations SET mode = 'AUTO', status = 'WAITING'");
    const std::string id = "m" + std::to_string(++reply);
    queue(id, "您好，在的", end == End::kTooOld ? "2026-03-01T09:50:00.000Z" : "2026-03-01T09:59:00.000Z");
    ScriptedSend send;
    send.answer = page_answer(true, end == End::kConfirmed);
    dispatch(send);
    EXPECT_EQ(status_of(id), end == End::kConfirmed ? "SENT" : end == End::kTooOld ? "CANCELLED" : "SEND_UNCONFIRMED");
  };

  send_one(End::kConfirmed);
  send_one(End::kUnconfirmed);
  send_one(End::kTooOld);
  EXPECT_EQ(health(), channel().sending_health) << "two ended without a receipt";
  send_one(End::kUnconfirmed);
  EXPECT_EQ(health(), conversations::kUnconfirmedSendsHealth);

  // The road's next health write keeps the warning while the account still
  // counts as sending.
  const conversations::ChannelMarks marks{.stopped_health = "stopped",
                                          .sending_health = channel().sending_health,
                                          .drafting_health = "drafting",
                                          .reading_health = "reading",
                                          .reading_runtime_state = "RUNNING_READ_ONLY"};
  ASSERT_TRUE(conversations::write_store_marks(connection(), "s1", "a1", "t1", marks));
  EXPECT_EQ(health(), conversations::kUnconfirmedSendsHealth);

  send_one(End::kConfirmed);
  EXPECT_EQ(health(), channel().sending_health);
}

// The screen's words for a reply: while its send is under way it is being
// sent, not "no receipt"; once the page answered, the changed-messages feed
// the poll reads brings its outcome, the unconfirmed one included.
TEST_P(ReplyAttemptTest, AReplyBeingSentReadsAsSendingUntilItsOutcomeReachesTheScreen) {
  struct Case {
    const char* name;
    Result<PageSendResult> answer;
    std::string_view shown_after;
  };
  const Case cases[] = {
      {"confirmed", page_answer(true, true), "sent"},
      {"clicked, not confirmed", page_answer(true, false), "send_unconfirmed"},
      {"an error after the send was triggered", fail("脚本执行超时"), "send_unconfirmed"},
  };
  const auto shown_status = [](const std::vector<conversations::ConversationMessage>& messages,
                               const std::string& id) -> std::string {
    for (const auto& message : messages) {
      if (message.id == id) return message.status;
    }
    return "<missing>";
  };
  int reply = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().exec(
        "UPDATE conversations SET mode = 'AUTO', status = 'WAITING', decision_source = '等待决策'; "
        "UPDATE messages SET status = 'SENT'");
    const std::string id = "shown" + std::to_string(++reply);
    queue(id, "您好，已为您发货", "2026-03-01T09:59:00.000Z");
    std::int64_t seen_update = 0;
    std::string while_sending;
    ScriptedSend send;
    send.answer = c.answer;
    send.while_sending = [&] {
      auto snapshot = conversations::load_snapshot_messages(connection());
      ASSERT_TRUE(snapshot) << snapshot.error();
      while_sending = shown_status(*snapshot, id);
      seen_update = std::stoll(text_of("SELECT CAST(COALESCE(MAX(change), 0) AS TEXT) FROM message_updates"));
    };
    dispatch(send);

    EXPECT_EQ(while_sending, "queued_platform");
    auto updated = conversations::load_updated_messages(connection(), seen_update);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(shown_status(*updated, id), c.shown_after);
    auto snapshot = conversations::load_snapshot_messages(connection());
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(shown_status(*snapshot, id), c.shown_after);
  }
}

TEST_P(ReplyAttemptTest, OnlyTheNewestQueuedReplyIsSent) {
  queue("m1", "一", "2026-03-01T09:59:01.000Z");
  queue("m2", "二", "2026-03-01T09:59:02.000Z");
  queue("m3", "三", "2026-03-01T09:59:03.000Z");
  ScriptedSend send;
  send.answer = page_answer(true, true);
  dispatch(send);
  EXPECT_EQ(send.sent_texts, std::vector<std::string>{"三"});
  EXPECT_EQ(status_of("m1"), "SUPERSEDED");
  EXPECT_EQ(status_of("m2"), "SUPERSEDED");
  EXPECT_EQ(status_of("m3"), "SENT");
  EXPECT_NE(events_of("c1").find("\"supersededReplyCount\":2"), std::string::npos);
  EXPECT_TRUE(*conversations::has_verified_reply(connection(), "a1"));

  dispatch(send);
  EXPECT_EQ(send.sent_texts.size(), 1u) << "nothing is left to send";
}

TEST_P(ReplyAttemptTest, AReplyIsSentUpToItsMaximumAgeAndCancelledAfter) {
  struct Case {
    std::string_view created_at;
    bool sent;
    std::string conversation;
    std::string cancel_event;
  };
  const std::string prefix(channel().expired_source_prefix);
  // The check runs at 10:00:00.000Z.
  const Case cases[] = {
      {"2026-03-01T09:58:00.000Z", true, std::string(kRepliedConversation), ""},
      // 120.9 s are 120 whole seconds.
      {"2026-03-01T09:57:59.100Z", true, std::string(kRepliedConversation), ""},
      // A creation time after the check is no age to cancel for.
      {"2026-03-01T10:05:00+00:00", true, std::string(kRepliedConversation), ""},
      {"2026-03-01T09:57:59.000Z", false,
       "HUMAN|HUMAN_HANDLING|" + prefix + "历史回复已取消：等待平台发送已超过 120 秒，需人工确认当前会话|2|t0",
       R"({"ageSeconds":121,"automaticRetry":false,"checkedAt":"2026-03-01T10:00:00.000Z",)"
       R"("conversationId":"c1","createdAt":"2026-03-01T09:57:59.000Z","maxAgeSeconds":120})"},
      {"昨天下午", false, "HUMAN|HUMAN_HANDLING|" + prefix + "历史回复已取消：无法核验生成时间，需人工确认当前会话|2|t0",
       R"({"ageSeconds":null,"automaticRetry":false,"checkedAt":"2026-03-01T10:00:00.000Z",)"
       R"("conversationId":"c1","createdAt":"昨天下午","maxAgeSeconds":120})"},
  };
  int reply = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created_at);
    db().exec(
        "UPDATE conversations SET mode = 'AUTO', status = 'WAITING', decision_source = '等待决策', "
        "unread_count = 2, last_activity = 't0'");
    const std::string id = "m" + std::to_string(++reply);
    queue(id, "已为您安排发货", c.created_at);
    ScriptedSend send;
    send.answer = page_answer(true, true);
    dispatch(send);

    EXPECT_EQ(send.sent_texts, c.sent ? std::vector<std::string>{"已为您安排发货"} : std::vector<std::string>{});
    EXPECT_EQ(status_of(id), c.sent ? "SENT" : "CANCELLED");
    EXPECT_EQ(conversation(), c.conversation);
    EXPECT_EQ(text_of("SELECT COALESCE(group_concat(detail_json), '') FROM audit_events "
                      "WHERE action = 'platform.reply_expired_cancelled' AND entity_id = '" + id + "'"),
              c.cancel_event);
  }
}

// The seller's hand wins: whatever the seller changed after the reply was
// queued is read again right before anything is typed, and a reply it
// overrules is withdrawn, not sent. What the seller did before the reply
// was queued, or a hand-over's own holding reply, does not stop it.
TEST_P(ReplyAttemptTest, TheSellersChangesAfterTheReplyWasQueuedWithdrawIt) {
  struct Case {
    const char* name;
    // SQL run after the reply was queued at {queued}; {before} and {after}
    // are times before and after it.
    std::string_view scene;
    std::string_view withdrawn_because;  // "" when the reply goes out
  };
  const Case cases[] = {
      {"store stopped", "UPDATE stores SET running = 0", "STORE_STOPPED"},
      {"conversation paused", "UPDATE conversations SET mode = 'PAUSED'", "CONVERSATION_PAUSED"},
      {"taken over after the reply",
       "UPDATE conversations SET mode = 'HUMAN';"
       "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
       "VALUES ('conversation.mode_changed', 'conversation', 'c1', '{}', '{after}')",
       "CONVERSATION_MODE_CHANGED"},
      {"answered by hand after the reply",
       "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
       "VALUES ('manual-{after}', 'c1', 'OUTBOUND', '人工客服', '我来处理', 'SENT', 'MANUAL', '{after}')",
       "MANUAL_REPLY"},
      {"reply mode switched to drafts after the reply",
       "UPDATE stores SET reply_mode = 'draft';"
       "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
       "VALUES ('store.reply_mode_changed', 'store', 's1', '{}', '{after}')",
       "REPLY_MODE_CHANGED"},
      {"a hand-over's holding reply", "UPDATE conversations SET mode = 'HUMAN'", ""},
      {"taken over before the reply was queued",
       "UPDATE conversations SET mode = 'HUMAN';"
       "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
       "VALUES ('conversation.mode_changed', 'conversation', 'c1', '{}', '{before}')",
       ""},
      {"set back to automatic after the reply",
       "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
       "VALUES ('conversation.mode_changed', 'conversation', 'c1', '{\"mode\":\"AUTO\"}', '{after}')",
       ""},
      // An overrule the seller took back again still overrules: the reply
      // was on its way when the seller stopped it.
      {"paused and set back to automatic after the reply",
       "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
       "VALUES ('conversation.mode_changed', 'conversation', 'c1', '{\"mode\":\"PAUSED\"}', '{after}')",
       "CONVERSATION_PAUSED"},
      {"switched to drafts and back after the reply",
       "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
       "VALUES ('store.reply_mode_changed', 'store', 's1', '{\"mode\":\"draft\"}', '{after}')",
       "REPLY_MODE_CHANGED"},
      {"stopped and started again after the reply",
       "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
       "VALUES ('store.stopped', 'store', 's1', '{}', '{after}')",
       "STORE_STOPPED"},
      // What counts is the start of the run that planned the reply, not the
      // reply's own creation.
      {"answered by hand while the reply was planned",
       "UPDATE messages SET run_started_at = '{before}' WHERE status = 'QUEUED_PLATFORM';"
       "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
       "VALUES ('manual-planned-{before}', 'c1', 'OUTBOUND', '人工客服', '我来处理', 'SENT', 'MANUAL', '{before}')",
       "MANUAL_REPLY"},
      {"answered by hand before the reply",
       "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
       "VALUES ('manual-{before}', 'c1', 'OUTBOUND', '人工客服', '我来处理', 'SENT', 'MANUAL', '{before}')",
       ""},
  };
  const auto replace_all = [](std::string text, std::string_view token, const std::string& value) {
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
    return text;
  };
  int reply = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case an hour later, so the rows of earlier cases lie before it.
    clock_.advance(1h);
    const auto now = lumora::clock().now();
    const std::string id = "m" + std::to_string(++reply);
    db().exec("UPDATE messages SET status = 'SENT' WHERE status = 'QUEUED_PLATFORM';"
              "UPDATE stores SET running = 1, reply_mode = 'auto';"
              "UPDATE conversations SET mode = 'AUTO', status = 'WAITING_PLATFORM'");
    queue(id, "您好，在的", format_now_text(now - 60s));
    std::string scene = replace_all(std::string(c.scene), "{after}", format_now_text(now - 30s));
    scene = replace_all(std::move(scene), "{before}", format_now_text(now - 90s));
    db().exec(scene);
    ScriptedSend send;
    send.answer = page_answer(true, true);
    dispatch(send);
    if (c.withdrawn_because.empty()) {
      EXPECT_EQ(send.sent_texts, std::vector<std::string>{"您好，在的"});
      EXPECT_EQ(status_of(id), "SENT");
      continue;
    }
    EXPECT_TRUE(send.targets.empty()) << "nothing is typed";
    EXPECT_EQ(status_of(id), "WITHDRAWN");
    // Nothing of it waits for the platform any more; the buyer waits.
    EXPECT_EQ(text_of("SELECT status FROM conversations WHERE id = 'c1'"), "WAITING");
    EXPECT_EQ(text_of("SELECT json_extract(detail_json, '$.reason') FROM audit_events "
                      "WHERE action = 'platform.reply_withdrawn' AND entity_id = '" + id + "'"),
              c.withdrawn_because);
    EXPECT_EQ(text_of("SELECT CAST(COUNT(*) AS TEXT) FROM audit_events WHERE action = 'platform.reply_dispatch_failed'"), "0");
  }
}

// A hand-over's holding reply still goes out, but a review the seller
// finished while it waited for the page stands: the confirmation does not
// put the conversation back on the list of those waiting for a person.
TEST_P(ReplyAttemptTest, AHoldingReplyConfirmedAfterTheSellersReviewLeavesTheReviewDone) {
  struct Case {
    const char* name;
    std::function<void()> while_typing;
    std::string_view status_after;
  };
  const Case cases[] = {
      {"reviewed while queued",
       [this] { ASSERT_TRUE(conversations::mark_human_conversation_handled(connection(), "c1")); }, "HANDLED"},
      {"a row already reviewed",
       [this] { db().exec("UPDATE conversations SET status = 'HUMAN_REVIEWED' WHERE id = 'c1'"); },
       "HUMAN_REVIEWED"},
      {"not reviewed", [] {}, "AI_REPLIED"},
  };
  int reply = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().exec(
        "UPDATE conversations SET mode = 'HUMAN', status = 'HUMAN_HANDLING', unread_count = 2, "
        "last_activity = 't0' WHERE id = 'c1'");
    const std::string id = "hold" + std::to_string(++reply);
    queue(id, "这里转人工继续处理。", "2026-03-01T09:59:00.000Z");
    ScriptedSend send;
    send.answer = page_answer(true, true);
    send.while_typing = c.while_typing;
    dispatch(send);

    EXPECT_EQ(status_of(id), "SENT");
    EXPECT_EQ(text_of("SELECT mode || '|' || status || '|' || unread_count || '|' || last_activity "
                      "FROM conversations WHERE id = 'c1'"),
              "HUMAN|" + std::string(c.status_after) + "|0|" + std::string(testing::kQueueNow));
  }
}

// A buyer message that comes in after the reply was written is not the one
// the reply answers: once the reply is confirmed, that message still shows
// unread and its conversation keeps the state the message gave it, not
// "AI_REPLIED". So it is when the message is taken in while the page sends
// the reply, and when a confirmed reply whose "SENT" could not be written
// is written at the conversation's next attempt, after the page's newer
// messages were taken in. Only what the seller read meanwhile stays read.
TEST_P(ReplyAttemptTest, ABuyerMessageTakenInAfterTheReplyStaysUnreadOnceTheReplyIsConfirmed) {
  struct Case {
    const char* name;
    bool confirmed_before;  // the page confirmed it before; its "SENT" was never written
    std::string_view seller_meanwhile;
    std::string_view conversation_after;
  };
  const Case cases[] = {
      {"during the send", false, "", "AUTO|WAITING_REVIEW|2"},
      {"during the send, read by the seller", false, "UPDATE conversations SET unread_count = 0 WHERE id = 'c1'",
       "AUTO|WAITING_REVIEW|0"},
      {"before the confirmed reply's rows were written", true, "", "AUTO|WAITING_REVIEW|2"},
  };
  int reply = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().exec("UPDATE conversations SET mode = 'AUTO', status = 'WAITING_PLATFORM', unread_count = 1 WHERE id = 'c1'");
    const std::string id = "m" + std::to_string(++reply);
    queue(id, "支持七天无理由退货。", "2026-03-01T09:59:00.000Z", "c1",
          c.confirmed_before ? "SEND_UNCONFIRMED" : "QUEUED_PLATFORM");
    const auto buyer_writes = [&] {
      // What the intake writes for two buyer messages that wait for review.
      for (int message = 0; message < 2; ++message) {
        const db::SqlValue params[] = {id + "-later-" + std::to_string(message)};
        db().exec(
            "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
            "VALUES (?1, 'c1', 'INBOUND', '买家', '孕妇能吃吗', 'RECEIVED', 'CUSTOMER', '2026-03-01T10:00:00.000Z')",
            params);
        db().exec("UPDATE conversations SET status = 'WAITING_REVIEW', unread_count = unread_count + 1 WHERE id = 'c1'");
      }
      if (!c.seller_meanwhile.empty()) db().exec(c.seller_meanwhile);
    };
    ScriptedSend send;
    send.answer = page_answer(true, true);
    if (c.confirmed_before) {
      const db::SqlValue params[] = {id};
      db().exec(
          "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES "
          "('platform.reply_send_started', 'message', ?1, '{}', '2026-03-01T09:59:40.000Z'), "
          "('platform.reply_verified', 'message', ?1, '{}', '2026-03-01T09:59:41.000Z')",
          params);
      buyer_writes();
    } else {
      send.while_typing = buyer_writes;
    }
    dispatch(send);

    EXPECT_EQ(send.targets.size(), c.confirmed_before ? 0u : 1u);
    EXPECT_EQ(status_of(id), "SENT");
    EXPECT_EQ(text_of("SELECT mode || '|' || status || '|' || unread_count FROM conversations WHERE id = 'c1'"),
              c.conversation_after);
  }
}

// The seller pauses while the page is being typed into: the attempt's own
// re-check, under the write lock, withdraws the reply and nothing is clicked.
TEST_P(ReplyAttemptTest, APauseWhileTheReplyIsTypedStopsTheClick) {
  queue("m1", "您好，在的", "2026-03-01T09:59:00.000Z");
  ScriptedSend send;
  send.answer = page_answer(true, true);
  send.while_typing = [this] { db().exec("UPDATE conversations SET mode = 'PAUSED' WHERE id = 'c1'"); };
  dispatch(send);
  EXPECT_EQ(send.targets.size(), 1u);
  EXPECT_TRUE(send.sent_texts.empty());
  EXPECT_EQ(status_of("m1"), "WITHDRAWN");
  EXPECT_EQ(events_of("m1"),
            "platform.reply_withdrawn "
            R"({"conversationId":"c1","reason":"CONVERSATION_PAUSED","reasonText":"会话已暂停，待发送的自动回复已撤回"})");
}

TEST_P(ReplyAttemptTest, AFailedDispatchIsRetriedOnlyAfterItsBackoff) {
  queue("m1", "好", "2026-03-01T09:59:00.000Z");
  ScriptedSend send;
  send.step = ScriptedSend::Step::kBeforeTrigger;
  send.answer = fail("窗口未就绪");
  dispatch(send);
  ASSERT_EQ(send.targets.size(), 1u);

  clock_.advance(14999ms);
  dispatch(send);
  EXPECT_EQ(send.targets.size(), 1u) << "held within 15 s";

  clock_.advance(1ms);
  send.step = ScriptedSend::Step::kTriggered;
  send.answer = page_answer(true, true);
  dispatch(send);
  EXPECT_EQ(send.targets.size(), 2u);
  EXPECT_EQ(status_of("m1"), "SENT");
}

TEST_P(ReplyAttemptTest, AnAttemptThatCannotBeRecordedSendsNothing) {
  queue("m1", "好", "2026-03-01T09:59:00.000Z");
  db().exec(
      "CREATE TRIGGER no_attempts BEFORE UPDATE OF status ON messages WHEN NEW.status = 'SEND_UNCONFIRMED' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  ScriptedSend send;
  send.answer = page_answer(true, true);
  dispatch(send);
  EXPECT_TRUE(send.sent_texts.empty());
  EXPECT_EQ(status_of("m1"), "QUEUED_PLATFORM");
}

TEST_P(ReplyAttemptTest, ASendStoppedMidwayIsNeverSentAgainAndGoesToAPerson) {
  queue("m1", "您好", "2026-03-01T09:59:00.000Z");
  ScriptedSend stopping;
  stopping.step = ScriptedSend::Step::kStopsMidSend;
  EXPECT_THROW(dispatch(stopping), std::runtime_error);
  EXPECT_EQ(stopping.sent_texts.size(), 1u);
  EXPECT_EQ(status_of("m1"), "SEND_UNCONFIRMED");
  EXPECT_EQ(events_of("m1"), kStarted);

  // After the restart the next attempt hands the conversation over and sends nothing.
  ScriptedSend next;
  next.answer = page_answer(true, true);
  dispatch(next);
  EXPECT_TRUE(next.targets.empty());
  EXPECT_EQ(status_of("m1"), "SEND_UNCONFIRMED");
  EXPECT_EQ(conversation(), interrupted_handed_over());
  const std::string handed = interrupted_send_events();
  EXPECT_EQ(events_of("m1"), handed);

  dispatch(next);
  EXPECT_TRUE(next.targets.empty());
  EXPECT_EQ(events_of("m1"), handed) << "once handed over, later attempts leave it alone";
}

// The program stopped mid-send and its page never shows that conversation
// again (the buyer wrote no more): the next start hands it over all the
// same, as the conversation's own next attempt would have; a send started
// since the start may still be under way and is left alone. One the page
// confirmed before the stop becomes "SENT".
TEST_P(ReplyAttemptTest, TheNextStartHandsOverASendStoppedMidwayWhereverItsConversationIs) {
  const db::SqlValue platform[] = {std::string_view(road().platform)};
  db().exec("UPDATE platform_accounts SET platform = ?1 WHERE id = 'a1'", platform);
  queue("m1", "您好", "2026-03-01T09:59:00.000Z");
  ScriptedSend stopping;
  stopping.step = ScriptedSend::Step::kStopsMidSend;
  EXPECT_THROW(dispatch(stopping), std::runtime_error);
  ASSERT_EQ(events_of("m1"), kStarted);

  conversations::hand_over_sends_interrupted_before(connection(), "2026-03-01T09:00:00.000Z");
  EXPECT_EQ(events_of("m1"), kStarted) << "started after that start: perhaps still under way";
  EXPECT_EQ(conversation(), kUntouchedConversation);

  conversations::hand_over_sends_interrupted_before(connection(), "2026-03-01T11:00:00.000Z");
  EXPECT_EQ(status_of("m1"), "SEND_UNCONFIRMED");
  EXPECT_EQ(conversation(), interrupted_handed_over());
  const std::string handed = interrupted_send_events();
  EXPECT_EQ(events_of("m1"), handed);
  conversations::hand_over_sends_interrupted_before(connection(), "2026-03-01T11:00:00.000Z");
  EXPECT_EQ(events_of("m1"), handed) << "handed over once";

  // Confirmed by the page, its "SENT" lost with the stop.
  queue("m2", "好的", "2026-03-01T09:59:30.000Z", "c2", "SEND_UNCONFIRMED");
  db().exec("INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES "
            "('platform.reply_send_started', 'message', 'm2', '{}', '2026-03-01T09:59:40.000Z'), "
            "('platform.reply_verified', 'message', 'm2', '{}', '2026-03-01T09:59:41.000Z')");
  // A start whose look fails says so, and its caller looks again later.
  db().exec("ALTER TABLE audit_events RENAME TO audit_events_away");
  EXPECT_FALSE(conversations::hand_over_sends_interrupted_before(connection(), "2026-03-01T11:00:00.000Z"));
  db().exec("ALTER TABLE audit_events_away RENAME TO audit_events");
  EXPECT_EQ(status_of("m2"), "SEND_UNCONFIRMED");
  EXPECT_TRUE(conversations::hand_over_sends_interrupted_before(connection(), "2026-03-01T11:00:00.000Z"));
  EXPECT_EQ(status_of("m2"), "SENT");
  EXPECT_EQ(account(), sent_account());
}

// The page clicked nothing, but the reply cannot be put back in the queue:
// it is held from sending like a possibly sent one, and the conversation's
// words do not claim the platform clicked.
TEST_P(ReplyAttemptTest, AReplyThatCannotBePutBackIsHeldWithoutClaimingAClick) {
  db().exec(
      "CREATE TRIGGER failing_put_back BEFORE UPDATE OF status ON messages "
      "WHEN OLD.status = 'SEND_UNCONFIRMED' AND NEW.status = 'QUEUED_PLATFORM' "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  queue("m1", "您好", "2026-03-01T09:59:00.000Z");
  ScriptedSend send;
  send.answer = page_answer(false, false);
  dispatch(send);

  EXPECT_EQ(status_of("m1"), "SEND_UNCONFIRMED");
  EXPECT_EQ(conversation(),
            "HUMAN|SEND_UNCONFIRMED|" + std::string(conversations::kUnreturnedReplySource) + "|2|t0");
  EXPECT_EQ(events_of("m1"),
            std::string(kStarted) +
                "\n" R"(platform.reply_unconfirmed {"accountId":"a1","automaticRetry":false,"detail":{"send":"ok"})" +
                source_tail());
  ScriptedSend next;
  next.answer = page_answer(true, true);
  dispatch(next);
  EXPECT_TRUE(next.targets.empty()) << "never sent again";
}

// A write that fails is tried again; the send never is. The failures are
// counted outside the database so a rolled-back try still counts.
int g_sent_write_failures = 0;

void fail_sent_write(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_int(context, g_sent_write_failures > 0 ? g_sent_write_failures-- : 0);
}

TEST_P(ReplyAttemptTest, AFailingOutcomeWriteIsRetriedAndNeverResends) {
  ASSERT_EQ(sqlite3_create_function(connection().handle(), "fail_sent_write", 0, SQLITE_UTF8, nullptr,
                                    &fail_sent_write, nullptr, nullptr),
            SQLITE_OK);
  db().exec(
      "CREATE TRIGGER failing_sent_write BEFORE UPDATE OF status ON messages "
      "WHEN NEW.status = 'SENT' AND fail_sent_write() > 0 BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
  struct Case {
    int failures;
    std::string_view after_first;   // the reply's status after the confirmed send
    std::string_view after_second;  // and after the next attempt in the conversation
  };
  // Two failures are within the tries; five outlast them, and the next
  // attempt writes what the page confirmed from its event.
  const Case cases[] = {{2, "SENT", "SENT"}, {5, "SEND_UNCONFIRMED", "SENT"}};
  int reply = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    db().exec("UPDATE conversations SET mode = 'AUTO', status = 'WAITING'");
    g_sent_write_failures = c.failures;
    const std::string id = "m" + std::to_string(++reply);
    queue(id, "好", "2026-03-01T09:59:00.000Z");
    ScriptedSend send;
    send.answer = page_answer(true, true);
    dispatch(send);
    EXPECT_EQ(status_of(id), c.after_first);
    g_sent_write_failures = 0;
    dispatch(send);
    EXPECT_EQ(send.sent_texts.size(), 1u);
    EXPECT_EQ(status_of(id), c.after_second);
    // Confirmed either way: the conversation is not handed to a person.
    EXPECT_EQ(text_of("SELECT mode || '|' || status FROM conversations WHERE id = 'c1'"), "AUTO|AI_REPLIED");
  }
}

TEST_P(ReplyAttemptTest, TheStaleCheckKeepsTheNewestReplyAndAnswersNothingWhenNoneIsQueued) {
  auto nothing = conversations::cancel_stale_reply(connection(), channel(), "c1", "2026-03-01T10:00:00.000Z");
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(nothing->has_value());

  queue("m1", "一", "2026-03-01T09:59:01.000Z");
  queue("m2", "二", "2026-03-01T09:59:02.000Z");
  auto kept = conversations::cancel_stale_reply(connection(), channel(), "c1", "2026-03-01T10:00:00.000Z");
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_TRUE(kept->has_value());
  EXPECT_EQ((*kept)->message_id, "m2");
  EXPECT_EQ(status_of("m1"), "SUPERSEDED");
  EXPECT_EQ(status_of("m2"), "QUEUED_PLATFORM");

  // A check time that is no time cancels as unverifiable.
  auto cancelled = conversations::cancel_stale_reply(connection(), channel(), "c1", "now");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_EQ(status_of("m2"), "CANCELLED");
}

INSTANTIATE_TEST_SUITE_P(Roads, ReplyAttemptTest, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// Only the page road waits the owner's reply delay, clamped to 0..5 s, and
// it waits before the back-off is looked at.
class PageReplyDelayTest : public ReplyAttemptTest {};

TEST_F(PageReplyDelayTest, TheReplyDelayIsClampedAndWaitedBeforeTheBackoff) {
  struct Case {
    long long configured;
    std::vector<std::chrono::milliseconds> waits;
    std::string_view event;
  };
  const Case cases[] = {
      {-10, {}, ""},
      {0, {}, ""},
      {1, {1ms}, R"({"accountId":"a1","conversationId":"c1","delayMs":1,"reason":"OWNER_CONFIGURED_REPLY_DELAY"})"},
      {1200, {1200ms}, R"({"accountId":"a1","conversationId":"c1","delayMs":1200,"reason":"OWNER_CONFIGURED_REPLY_DELAY"})"},
      {9000, {5000ms}, R"({"accountId":"a1","conversationId":"c1","delayMs":5000,"reason":"OWNER_CONFIGURED_REPLY_DELAY"})"},
  };
  int reply = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    set_reply_delay(c.configured);
    waits.clear();
    const std::string id = "m" + std::to_string(++reply);
    queue(id, "稍等", "2026-03-01T09:59:00.000Z");
    // The reply is held by the back-off, yet the delay is waited first.
    failed_dispatch_at(id, "2026-03-01T09:59:59.000Z");
    ScriptedSend send;
    kRoads[0].dispatch(connection(), send, waits);
    EXPECT_TRUE(send.targets.empty());
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(text_of("SELECT COALESCE(group_concat(detail_json), '') FROM audit_events WHERE action = "
                      "'platform.reply_delay_waiting' AND entity_id = '" + id + "'"),
              c.event);
    db().exec("UPDATE messages SET status = 'SENT'");
  }
}

TEST_F(PageReplyDelayTest, UnreadableSettingsMeanNoDelay) {
  db().exec("DELETE FROM settings");
  queue("m1", "好", "2026-03-01T09:59:00.000Z");
  ScriptedSend send;
  send.answer = page_answer(true, true);
  kRoads[0].dispatch(connection(), send, waits);
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(status_of("m1"), "SENT");
}

}  // namespace
}  // namespace lumora::sessions
