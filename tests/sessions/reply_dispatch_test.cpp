/*
 * Drives dispatch_queued_reply against a scripted page and checks the rows it leaves behind. A
 * test queues messages through the fixture, sets what ScriptedSender answers and how far it gets,
 * dispatches, and then reads message status, conversation, account and audit events back as text.
 * The central rule is that the attempt is recorded before the page sends: from then on an unclear
 * end counts as possibly delivered and is not sent again, while a reply known to be unsent stays
 * queued. The fixed clock and the recorded waits let delay and back-off be tested without
 * sleeping.
 */
#include "sessions/reply_dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "reply_queue_fixture.h"
#include "sessions/session_cycle_rows.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using conversations::PageReplyTarget;
using conversations::PageSendResult;

// A page send scripted by the test: what it answers, and whether it reaches
// the point where the send is triggered (and asks for the attempt record).
struct ScriptedSender final : conversations::PageReplySender {
  // kBeforeTrigger answers without asking for the attempt record, kTriggered records the attempt
  // and then answers, and kStopsMidSend records it and then throws, so no answer comes back.
  enum class Step { kBeforeTrigger, kTriggered, kStopsMidSend };

  Result<PageSendResult> answer = PageSendResult{};
  Step step = Step::kTriggered;
  // Grows only after the attempt was recorded, whereas targets grows on each call. Empty targets
  // therefore mean the page was not asked at all; a target without a text means it was asked but
  // sent nothing.
  std::vector<std::string> sent_texts;
  std::vector<PageReplyTarget> targets;

  Result<PageSendResult> send(const PageReplyTarget& target, std::string_view reply) override {
    targets.push_back(target);
    if (step != Step::kBeforeTrigger) {
      // A failed record ends the send before the text counts as sent, and its error becomes the
      // result of the whole send.
      if (auto recorded = target.before_send(); !recorded) return fail(recorded.error());
      sent_texts.emplace_back(reply);
      // The process ends while the page works on the send.
      if (step == Step::kStopsMidSend) throw std::runtime_error("process stopped");
    }
    return answer;
  }
};

// The receipt is the same for each combination of flags, so the events show where it ends up:
// under "receipt" for a verified send, under "detail" otherwise.
PageSendResult page_answer(bool clicked, bool verified) {
  return PageSendResult{.receipt = json::Value::object({{"send", "ok"}}), .clicked = clicked, .verified = verified};
}

// The ids name the account and conversation rows that the fixture inserts.
const ReplyDispatchTarget kTarget{.account_id = "a1",
                                  .platform = "美团",
                                  .conversation_id = "c1",
                                  .external_conversation_id = "ext-1",
                                  .customer_ref = "买家"};

class ReplyDispatchTest : public testing::ReplyQueueDatabase {
 protected:
  // The settings row has to exist first, because set_reply_delay only updates it. A delay of 0
  // keeps waiting out of the tests that are not about it.
  ReplyDispatchTest() {
    db().exec("INSERT INTO settings (id, system_prompt, fallback_reply) VALUES (1, 'p', 'f')");
    set_reply_delay(0);
  }

  void set_reply_delay(long long delay_ms) {
    const db::SqlValue params[] = {static_cast<std::int64_t>(delay_ms)};
    db().exec("UPDATE settings SET reply_delay_ms = ?1 WHERE id = 1", params);
  }

  // The wait callback notes the requested delay and returns at once; clock_ does not move, so a
  // test advances it where time has to pass.
  void dispatch(ScriptedSender& sender) {
    dispatch_queued_reply(connection(), sender, kTarget, [this](std::chrono::milliseconds delay) {
      waits.push_back(delay);
    });
  }

  // In SQLite, joining with || gives NULL as soon as one part is NULL, so these columns must all
  // hold values for the comparison to work.
  std::string conversation() {
    return text_of("SELECT mode || '|' || status || '|' || decision_source || '|' || unread_count || '|' || "
                   "last_activity FROM conversations WHERE id = 'c1'");
  }
  std::string account() {
    return text_of("SELECT adapter_state || '|' || adapter_stage || '|' || adapter_version || '|' || "
                   "capabilities_json || '|' || updated_at FROM platform_accounts WHERE id = 'a1'");
  }

  // Collects over several dispatches, so a test with more than one case clears it in between.
  std::vector<std::chrono::milliseconds> waits;
};

constexpr std::string_view kUntouchedConversation = "AUTO|WAITING|等待决策|2|t0";
// Handing over changes mode, status and decision text but keeps the unread count of 2 and the last
// activity, so the conversation still shows as unread to the person who takes it.
constexpr std::string_view kHandedOver = "HUMAN|SEND_UNCONFIRMED|平台已点击发送但未取得回执，禁止自动重试|2|t0";
constexpr std::string_view kUntouchedAccount = "NOT_INSTALLED|mock||[]|t0";
// Written together with the attempt record, so it appears in exactly those cases where before_send
// succeeded.
constexpr std::string_view kStarted = R"(platform.reply_send_started {"accountId":"a1","conversationId":"c1"})";

// One way a send can end, with the message, conversation and account rows and the ordered events
// expected afterwards.
struct OutcomeCase {
  const char* name;
  ScriptedSender::Step step;
  Result<PageSendResult> answer;
  std::string_view message_status;
  std::string_view conversation;
  std::string_view account;
  std::vector<std::string> events;
};

// Makes GoogleTest print the case name as the parameter value instead of a dump of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

// What decides the outcome is whether the attempt was recorded and what the page then said. The
// same kind of error leaves the reply queued before the trigger but gives SEND_UNCONFIRMED after
// it. In PageTriggeredNothing the page says for certain that nothing was clicked, so the recorded
// attempt is taken back and the status returns to QUEUED_PLATFORM. Only the verified send touches
// the account row and clears the unread count.
const OutcomeCase kOutcomeCases[] = {
    {"Confirmed",
     ScriptedSender::Step::kTriggered,
     page_answer(true, true),
     "SENT",
     "AUTO|AI_REPLIED|等待决策|0|2026-03-01T10:00:00.000Z",
     R"(SEND_READY|dom-v1|dom-v1|["message_read","message_send"]|2026-03-01T10:00:00.000Z)",
     {std::string(kStarted), R"(platform.reply_verified {"accountId":"a1","receipt":{"send":"ok"}})"}},
    {"ClickedNotConfirmed",
     ScriptedSender::Step::kTriggered,
     page_answer(true, false),
     "SEND_UNCONFIRMED",
     kHandedOver,
     kUntouchedAccount,
     {std::string(kStarted),
      R"(platform.reply_unconfirmed {"accountId":"a1","automaticRetry":false,"detail":{"send":"ok"}})"}},
    {"PageTriggeredNothing",
     ScriptedSender::Step::kTriggered,
     page_answer(false, false),
     "QUEUED_PLATFORM",
     kUntouchedConversation,
     kUntouchedAccount,
     {std::string(kStarted), R"(platform.reply_not_dispatched {"accountId":"a1","detail":{"send":"ok"}})"}},
    {"ComposerNotFilled",
     ScriptedSender::Step::kBeforeTrigger,
     page_answer(false, false),
     "QUEUED_PLATFORM",
     kUntouchedConversation,
     kUntouchedAccount,
     {R"(platform.reply_not_dispatched {"accountId":"a1","detail":{"send":"ok"}})"}},
    {"ErrorBeforeTheSend",
     ScriptedSender::Step::kBeforeTrigger,
     fail("会话窗口不存在"),
     "QUEUED_PLATFORM",
     kUntouchedConversation,
     kUntouchedAccount,
     {R"(platform.reply_dispatch_failed {"accountId":"a1","error":"会话窗口不存在"})"}},
    {"ErrorAfterTheSendWasTriggered",
     ScriptedSender::Step::kTriggered,
     fail("脚本执行超时"),
     "SEND_UNCONFIRMED",
     kHandedOver,
     kUntouchedAccount,
     {std::string(kStarted),
      R"(platform.reply_unconfirmed {"accountId":"a1","automaticRetry":false,"detail":{"error":"脚本执行超时"}})"}},
};

class ReplyDispatchOutcomeTest : public ReplyDispatchTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ReplyDispatchOutcomeTest, WritesTheRowsOfItsOutcome) {
  const OutcomeCase& c = GetParam();
  queue("m1", "您好，已为您发货", "2026-03-01T09:59:00.000Z");
  ScriptedSender sender;
  sender.step = c.step;
  sender.answer = c.answer;
  dispatch(sender);

  // Must stop the test on failure, since the next lines index the first target.
  ASSERT_EQ(sender.targets.size(), 1u);
  EXPECT_EQ(sender.targets[0].platform, "美团");
  EXPECT_EQ(sender.targets[0].platform_account_id, "a1");
  EXPECT_EQ(sender.targets[0].external_conversation_id, "ext-1");
  EXPECT_EQ(sender.targets[0].customer_ref, "买家");
  EXPECT_EQ(status_of("m1"), c.message_status);
  EXPECT_EQ(conversation(), c.conversation);
  EXPECT_EQ(account(), c.account);
  std::string events;
  for (const std::string& line : c.events) events += (events.empty() ? "" : "\n") + line;
  EXPECT_EQ(events_of("m1"), events);

  // Only a reply still queued is picked again; one that may have arrived never is.
  ScriptedSender next;
  next.answer = page_answer(true, true);
  // One failure holds a reply for 15 s and the longest window is 240 s, so after five minutes the
  // back-off cannot be the reason why nothing is sent.
  clock_.advance(std::chrono::minutes(5));
  dispatch(next);
  EXPECT_EQ(next.targets.size(), c.message_status == "QUEUED_PLATFORM" ? 1u : 0u);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, ReplyDispatchOutcomeTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST_F(ReplyDispatchTest, AConfirmedSendIsTheAccountsProofOfSending) {
  queue("m1", "好的", "2026-03-01T09:59:00.000Z");
  ScriptedSender sender;
  sender.answer = page_answer(true, true);
  dispatch(sender);
  // No proof is inserted by hand: has_verified_reply has to find it in what the dispatch wrote.
  const auto verified = has_verified_reply(connection(), "a1");
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_TRUE(*verified);
}

TEST_F(ReplyDispatchTest, ThreeQueuedRepliesSendOnlyTheNewest) {
  queue("m1", "一", "2026-03-01T09:59:01.000Z");
  queue("m2", "二", "2026-03-01T09:59:02.000Z");
  queue("m3", "三", "2026-03-01T09:59:03.000Z");
  ScriptedSender sender;
  sender.answer = page_answer(true, true);
  dispatch(sender);
  // Merging happens before the page is asked, so the texts "一" and "二" never reach the sender. The
  // merge event is stored under the conversation id, unlike the send events, which carry the
  // message id.
  EXPECT_EQ(sender.sent_texts, std::vector<std::string>{"三"});
  EXPECT_EQ(status_of("m1"), "SUPERSEDED");
  EXPECT_EQ(status_of("m2"), "SUPERSEDED");
  EXPECT_EQ(status_of("m3"), "SENT");
  EXPECT_NE(events_of("c1").find("\"supersededReplyCount\":2"), std::string::npos);

  // Nothing is left to send.
  dispatch(sender);
  EXPECT_EQ(sender.sent_texts.size(), 1u);
}

TEST_F(ReplyDispatchTest, TheReplyDelayIsClampedAndWaitedBeforeTheBackoff) {
  struct Case {
    long long configured;
    std::vector<std::chrono::milliseconds> waits;
    std::string_view event;
  };
  // The delay is limited to 0 to 5000 ms: -10 acts like 0, 1200 passes unchanged and 9000 becomes
  // 5000. A delay of 0 causes neither a wait nor an event, and delayMs reports the limited value,
  // not the configured one.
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
    // A new id per case keeps the failure rows and waiting events of earlier cases out of this
    // one, as both are looked up by message id.
    const std::string id = "m" + std::to_string(++reply);
    queue(id, "稍等", "2026-03-01T09:59:00.000Z");
    // The reply is held by the back-off, yet the delay is waited first.
    failed_dispatch_at(id, "2026-03-01T09:59:59.000Z");
    ScriptedSender sender;
    dispatch(sender);
    EXPECT_TRUE(sender.targets.empty());
    EXPECT_EQ(waits, c.waits);
    const std::string waiting = text_of(
        "SELECT COALESCE(group_concat(detail_json), '') FROM audit_events WHERE action = "
        "'platform.reply_delay_waiting' AND entity_id = '" + id + "'");
    EXPECT_EQ(waiting, c.event);
    // Takes the reply out of the queue; otherwise the next case would find two queued replies and
    // merge them.
    db().exec("UPDATE messages SET status = 'SENT'");
  }
}

TEST_F(ReplyDispatchTest, UnreadableSettingsMeanNoDelay) {
  // With no settings row to read, the reply still goes out; a missing configuration must not block
  // sending.
  db().exec("DELETE FROM settings");
  queue("m1", "好", "2026-03-01T09:59:00.000Z");
  ScriptedSender sender;
  sender.answer = page_answer(true, true);
  dispatch(sender);
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(status_of("m1"), "SENT");
}

TEST_F(ReplyDispatchTest, AFailedDispatchIsRetriedOnlyAfterItsBackoff) {
  queue("m1", "好", "2026-03-01T09:59:00.000Z");
  ScriptedSender sender;
  sender.step = ScriptedSender::Step::kBeforeTrigger;
  sender.answer = fail("窗口未就绪");
  dispatch(sender);
  ASSERT_EQ(sender.targets.size(), 1u);

  // The clock stands 14.999 s after the failure, 1 ms short of the first window. The next step
  // reaches exactly 15 s, where the hold ends. The sender is reused, so its target count runs on:
  // 1, 1, then 2.
  clock_.advance(14999ms);
  dispatch(sender);
  EXPECT_EQ(sender.targets.size(), 1u) << "held within 15 s";

  clock_.advance(1ms);
  sender.step = ScriptedSender::Step::kTriggered;
  sender.answer = page_answer(true, true);
  dispatch(sender);
  EXPECT_EQ(sender.targets.size(), 2u);
  EXPECT_EQ(status_of("m1"), "SENT");
}

TEST_F(ReplyDispatchTest, AnAttemptThatCannotBeRecordedSendsNothing) {
  queue("m1", "好", "2026-03-01T09:59:00.000Z");
  // Refuses the very update that records the attempt. before_send then fails, the sender returns
  // that error before sending, and the reply stays queued with the trigger's text in the failure
  // event. No start event remains either.
  db().exec(
      "CREATE TRIGGER no_attempts BEFORE UPDATE OF status ON messages WHEN NEW.status = 'SEND_UNCONFIRMED' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  ScriptedSender sender;
  sender.answer = page_answer(true, true);
  dispatch(sender);
  EXPECT_TRUE(sender.sent_texts.empty());
  EXPECT_EQ(status_of("m1"), "QUEUED_PLATFORM");
  EXPECT_EQ(events_of("m1"), R"(platform.reply_dispatch_failed {"accountId":"a1","error":"disk full"})");
}

TEST_F(ReplyDispatchTest, ASendStoppedMidwayIsNeverSentAgainAndGoesToAPerson) {
  queue("m1", "您好", "2026-03-01T09:59:00.000Z");
  ScriptedSender stopping;
  stopping.step = ScriptedSender::Step::kStopsMidSend;
  // The exception leaves the dispatch with no outcome written. What survives is the attempt
  // record, a SEND_UNCONFIRMED status plus the start event, and the next cycle has to recognise
  // the broken send from that alone.
  EXPECT_THROW(dispatch(stopping), std::runtime_error);
  EXPECT_EQ(stopping.sent_texts.size(), 1u);
  EXPECT_EQ(status_of("m1"), "SEND_UNCONFIRMED");
  EXPECT_EQ(events_of("m1"), kStarted);

  // After the restart the next cycle hands the conversation over and sends nothing.
  ScriptedSender next;
  next.answer = page_answer(true, true);
  dispatch(next);
  EXPECT_TRUE(next.targets.empty());
  EXPECT_EQ(status_of("m1"), "SEND_UNCONFIRMED");
  EXPECT_EQ(conversation(), kHandedOver);
  // kInterruptedSendText stands in the place where a page error would otherwise be reported,
  // because no answer of the page exists any more.
  const std::string handed_over =
      std::string(kStarted) +
      "\n" R"(platform.reply_unconfirmed {"accountId":"a1","automaticRetry":false,"detail":{"error":")" +
      std::string(kInterruptedSendText) + "\"}}";
  EXPECT_EQ(events_of("m1"), handed_over);

  // Once handed over, later cycles leave it alone.
  dispatch(next);
  EXPECT_TRUE(next.targets.empty());
  EXPECT_EQ(events_of("m1"), handed_over);
}

TEST_F(ReplyDispatchTest, AFailingSentWriteIsRetriedAndNeverResends) {
  // The status write fails a given number of times (the failure keeps the
  // counter change that RAISE(FAIL) leaves in place).
  db().exec(R"sql(
CREATE TABLE sent_write_failures (remaining INTEGER NOT NULL);
CREATE TRIGGER failing_sent_write BEFORE UPDATE OF status ON messages
WHEN NEW.status = 'SENT' AND (SELECT remaining FROM sent_write_failures) > 0
BEGIN
  UPDATE sent_write_failures SET remaining = remaining - 1;
  SELECT RAISE(FAIL, 'database is locked');
END;
)sql");
  struct Case {
    int failures;
    std::string_view status;
  };
  // After two failures the third write goes through and stores SENT. Five failures outlast the
  // retries, and the message keeps the SEND_UNCONFIRMED status from its attempt record.
  const Case cases[] = {{2, "SENT"}, {5, "SEND_UNCONFIRMED"}};
  int reply = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    const db::SqlValue params[] = {c.failures};
    // The trigger reads the counter with a scalar subquery, so the table should hold a single row;
    // the one used up by the previous case goes first.
    db().exec("DELETE FROM sent_write_failures");
    db().exec("INSERT INTO sent_write_failures (remaining) VALUES (?1)", params);
    const std::string id = "m" + std::to_string(++reply);
    queue(id, "好", "2026-03-01T09:59:00.000Z");
    ScriptedSender sender;
    sender.answer = page_answer(true, true);
    dispatch(sender);
    // The second dispatch shows that a confirmed reply is not sent again, even when its SENT
    // status could not be stored.
    dispatch(sender);
    EXPECT_EQ(sender.sent_texts.size(), 1u);
    EXPECT_EQ(status_of(id), c.status);
    // Confirmed either way: the conversation is not handed to a person.
    EXPECT_EQ(text_of("SELECT mode || '|' || status FROM conversations WHERE id = 'c1'"), "AUTO|AI_REPLIED");
  }
}

}  // namespace
}  // namespace lumora::sessions
