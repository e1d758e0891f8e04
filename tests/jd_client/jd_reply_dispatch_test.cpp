/*
 * Runs dispatch_jd_reply on a test database with a scripted client in place of the page, then
 * compares the message, conversation, account and audit rows it leaves. The script decides whether
 * the attempt record is asked for before the client answers, fails or throws. That point separates
 * a reply that may be tried again from one that might already be with the buyer. Most tests
 * dispatch a second time with a fresh client, whose recorded calls show whether the reply was
 * offered again. Time comes from the fixture's clock, which starts at 10:00:00 and is moved by
 * hand to pass a back-off.
 */
#include "jd_client/jd_reply_dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sessions/reply_queue_fixture.h"

namespace lumora::jd_client {
namespace {

using conversations::PageSendResult;

// The client's send as the test scripts it: whether the send gets handed
// to the client (asking for the attempt record first) and what comes back.
struct ScriptedClient {
  // kBeforeHandOver returns the answer without asking for the attempt record; kHandedOver asks for
  // it first and then returns the answer; kStopsMidSend asks for it and then throws, like a
  // process that dies during the send.
  enum class Step { kBeforeHandOver, kHandedOver, kStopsMidSend };

  Step step = Step::kHandedOver;
  Result<PageSendResult> answer = PageSendResult{};
  // Filled on every call of the sender, even when nothing is handed over. An empty list therefore
  // proves the dispatcher did not call the client.
  std::vector<std::string> sessions;
  // Filled only once the attempt record has succeeded, so its size is the number of texts handed
  // over.
  std::vector<std::string> texts;

  // The callable keeps a pointer to this object, which must outlive it. Step and answer are read
  // at the time of the call.
  JdReplySender sender() {
    return [this](std::string_view session_id, std::string_view reply,
                  const std::function<Status()>& before_send) -> Result<PageSendResult> {
      sessions.emplace_back(session_id);
      if (step != Step::kBeforeHandOver) {
        // The record comes before the text: if it can't be written, the send ends with that error
        // and texts stays empty.
        if (auto recorded = before_send(); !recorded) return fail(recorded.error());
        texts.emplace_back(reply);
        if (step == Step::kStopsMidSend) throw std::runtime_error("process stopped");
      }
      return answer;
    };
  }
};

// The fixed receipt comes back in the audit events, as "receipt" for a confirmed send and as
// "detail" for the others, so the expected JSON below depends on it.
PageSendResult client_answer(bool clicked, bool confirmed) {
  return PageSendResult{
      .receipt = json::Value::object({{"before", 0}}), .clicked = clicked, .verified = confirmed};
}

class JdReplyDispatchTest : public sessions::testing::ReplyQueueDatabase {
 protected:
  void dispatch(ScriptedClient& client) { dispatch_jd_reply(connection(), "a1", "c1", "s-7", client.sender()); }

  // In SQLite, joining with || gives NULL as soon as one part is NULL, so the columns read here
  // need values for the comparison to mean anything.
  std::string conversation() {
    return text_of("SELECT mode || '|' || status || '|' || decision_source || '|' || unread_count || '|' || "
                   "last_activity FROM conversations WHERE id = 'c1'");
  }
  std::string account() {
    return text_of("SELECT adapter_state || '|' || adapter_stage || '|' || adapter_version || '|' || "
                   "capabilities_json || '|' || updated_at FROM platform_accounts WHERE id = 'a1'");
  }
};

// The fields follow the order in conversation(), and those of the next constant the order in
// account(). Both describe the rows as they are before a dispatch changes them.
constexpr std::string_view kUntouchedConversation = "AUTO|WAITING|等待决策|2|t0";
constexpr std::string_view kUntouchedAccount = "NOT_INSTALLED|mock||[]|t0";
// The unread count stays 2 and the last activity t0: a send that was not read back doesn't count
// as an answer to the buyer.
constexpr std::string_view kHandedOver = "HUMAN|SEND_UNCONFIRMED|京东已点击发送但未回读到平台消息，禁止自动重试|2|t0";
constexpr std::string_view kStarted = R"(platform.reply_send_started {"accountId":"a1","conversationId":"c1"})";

// The age is cut to whole seconds and must exceed 120 to cancel. Created at 09:57:59.100, a reply
// is 120.9 s old, counts as 120 and is sent; at 09:57:59.000 it is 121 and is cancelled.
TEST_F(JdReplyDispatchTest, AReplyIsSentUpToItsMaximumAgeAndCancelledAfter) {
  struct Case {
    std::string_view created_at;
    bool sent;
    std::string_view conversation;
    std::string_view cancel_event;
  };
  // The check runs at 10:00:00.000Z.
  const Case cases[] = {
      {"2026-03-01T09:58:00.000Z", true, "AUTO|AI_REPLIED|等待决策|0|2026-03-01T10:00:00.000Z", ""},
      // 120.9 s are 120 whole seconds.
      {"2026-03-01T09:57:59.100Z", true, "AUTO|AI_REPLIED|等待决策|0|2026-03-01T10:00:00.000Z", ""},
      // A creation time after the check is no age to cancel for.
      {"2026-03-01T10:05:00+00:00", true, "AUTO|AI_REPLIED|等待决策|0|2026-03-01T10:00:00.000Z", ""},
      {"2026-03-01T09:57:59.000Z", false,
       "HUMAN|HUMAN_HANDLING|京东历史回复已取消：等待平台发送已超过 120 秒，需人工确认当前会话|2|t0",
       R"({"ageSeconds":121,"automaticRetry":false,"checkedAt":"2026-03-01T10:00:00.000Z",)"
       R"("conversationId":"c1","createdAt":"2026-03-01T09:57:59.000Z","maxAgeSeconds":120})"},
      {"昨天下午", false, "HUMAN|HUMAN_HANDLING|京东历史回复已取消：无法核验生成时间，需人工确认当前会话|2|t0",
       R"({"ageSeconds":null,"automaticRetry":false,"checkedAt":"2026-03-01T10:00:00.000Z",)"
       R"("conversationId":"c1","createdAt":"昨天下午","maxAgeSeconds":120})"},
  };
  int reply = 0;
  // The cases share one database. Resetting the conversation undoes what the case before did to
  // it, and a new message id for each case keeps its status and events apart from the earlier,
  // already settled replies.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created_at);
    db().exec(
        "UPDATE conversations SET mode = 'AUTO', status = 'WAITING', decision_source = '等待决策', "
        "unread_count = 2, last_activity = 't0'");
    const std::string id = "m" + std::to_string(++reply);
    queue(id, "已为您安排发货", c.created_at);
    ScriptedClient client;
    client.answer = client_answer(true, true);
    dispatch(client);

    // For a cancelled reply this shows that the check came before the send: no text reached the
    // client.
    EXPECT_EQ(client.texts, c.sent ? std::vector<std::string>{"已为您安排发货"} : std::vector<std::string>{});
    EXPECT_EQ(status_of(id), c.sent ? "SENT" : "CANCELLED");
    EXPECT_EQ(conversation(), c.conversation);
    // group_concat over no rows gives NULL; COALESCE turns it into the empty text that the sent
    // cases expect.
    EXPECT_EQ(text_of("SELECT COALESCE(group_concat(detail_json), '') FROM audit_events "
                      "WHERE action = 'platform.reply_expired_cancelled' AND entity_id = '" + id + "'"),
              c.cancel_event);
  }
}

TEST_F(JdReplyDispatchTest, TheStaleCheckKeepsTheNewestReplyAndAnswersNothingWhenNoneIsQueued) {
  // The result has two layers: an error if the check itself failed, and otherwise an optional that
  // is empty when there is no reply left to send.
  auto nothing = cancel_stale_jd_reply(connection(), "c1", "2026-03-01T10:00:00.000Z");
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(nothing->has_value());

  // The two are 59 and 58 seconds old, both well within the limit, so m1 is dropped because m2 is
  // newer and not because of its age.
  queue("m1", "一", "2026-03-01T09:59:01.000Z");
  queue("m2", "二", "2026-03-01T09:59:02.000Z");
  auto kept = cancel_stale_jd_reply(connection(), "c1", "2026-03-01T10:00:00.000Z");
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_TRUE(kept->has_value());
  EXPECT_EQ((*kept)->message_id, "m2");
  EXPECT_EQ((*kept)->text, "二");
  EXPECT_EQ(status_of("m1"), "SUPERSEDED");
  EXPECT_EQ(status_of("m2"), "QUEUED_PLATFORM");

  // A check time that is no time cancels as unverifiable.
  auto cancelled = cancel_stale_jd_reply(connection(), "c1", "now");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_EQ(status_of("m2"), "CANCELLED");
}

// One scripted answer with the rows it must leave. The status and the events belong to the message
// m1; the conversation and account texts have the format of the fixture's readers.
struct OutcomeCase {
  const char* name;
  ScriptedClient::Step step;
  Result<PageSendResult> answer;
  std::string_view message_status;
  std::string_view conversation;
  std::string_view account;
  std::vector<std::string> events;
  // Whether the next dispatch, minutes later, sends the reply again.
  bool sent_again;
};

// GoogleTest finds this by its name and the argument's type, and prints the case name in failure
// output instead of the raw bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

// Two facts decide a row: whether the attempt was recorded, and what the client said. An error
// before the record leaves the reply queued, while the same kind of error after it gives
// SEND_UNCONFIRMED, since the text may have gone out. An answer with clicked = false keeps the
// reply queued in both cases. Only the confirmed send updates the account.
const OutcomeCase kOutcomeCases[] = {
    {"Confirmed",
     ScriptedClient::Step::kHandedOver,
     client_answer(true, true),
     "SENT",
     "AUTO|AI_REPLIED|等待决策|0|2026-03-01T10:00:00.000Z",
     R"(SEND_READY|jd-cdp-v1|jd-cdp-v1|["message_monitor","message_read","message_send"]|2026-03-01T10:00:00.000Z)",
     {std::string(kStarted),
      R"(platform.reply_verified {"accountId":"a1","receipt":{"before":0},"source":"JD_CDP_LOCAL"})"},
     false},
    {"HandedOverNotReadBack",
     ScriptedClient::Step::kHandedOver,
     client_answer(true, false),
     "SEND_UNCONFIRMED",
     kHandedOver,
     kUntouchedAccount,
     {std::string(kStarted), R"(platform.reply_unconfirmed {"accountId":"a1","automaticRetry":false,)"
                             R"("detail":{"before":0},"source":"JD_CDP_LOCAL"})"},
     false},
    {"ClientSentNothing",
     ScriptedClient::Step::kHandedOver,
     client_answer(false, false),
     "QUEUED_PLATFORM",
     kUntouchedConversation,
     kUntouchedAccount,
     {std::string(kStarted),
      R"(platform.reply_not_dispatched {"accountId":"a1","detail":{"before":0},"source":"JD_CDP_LOCAL"})"},
     true},
    {"EditorNotWritten",
     ScriptedClient::Step::kBeforeHandOver,
     client_answer(false, false),
     "QUEUED_PLATFORM",
     kUntouchedConversation,
     kUntouchedAccount,
     {R"(platform.reply_not_dispatched {"accountId":"a1","detail":{"before":0},"source":"JD_CDP_LOCAL"})"},
     true},
    // Sent again once its 15 s back-off has passed.
    {"ErrorBeforeTheHandOver",
     ScriptedClient::Step::kBeforeHandOver,
     fail("京东本机调试端口不可用: refused"),
     "QUEUED_PLATFORM",
     kUntouchedConversation,
     kUntouchedAccount,
     {R"(platform.reply_dispatch_failed {"accountId":"a1","error":"京东本机调试端口不可用: refused",)"
      R"("source":"JD_CDP_LOCAL"})"},
     true},
    {"CutOffAfterTheHandOver",
     ScriptedClient::Step::kHandedOver,
     fail("京东页面命令等待失败: no reply within 8000 ms"),
     "SEND_UNCONFIRMED",
     kHandedOver,
     kUntouchedAccount,
     {std::string(kStarted), R"(platform.reply_unconfirmed {"accountId":"a1","automaticRetry":false,)"
                             R"("detail":{"error":"京东页面命令等待失败: no reply within 8000 ms"},)"
                             R"("source":"JD_CDP_LOCAL"})"},
     false},
};

class JdReplyDispatchOutcomeTest : public JdReplyDispatchTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(JdReplyDispatchOutcomeTest, WritesTheRowsOfItsOutcome) {
  const OutcomeCase& c = GetParam();
  // Created 30 seconds before the clock's start. After the 20 second step further down it is 50
  // seconds old, so age can't be what stops the second dispatch.
  queue("m1", "您好，已为您发货", "2026-03-01T09:59:30.000Z");
  ScriptedClient client;
  client.step = c.step;
  client.answer = c.answer;
  dispatch(client);

  // The client is called exactly once in each case, also where it hands nothing over.
  EXPECT_EQ(client.sessions, std::vector<std::string>{"s-7"});
  EXPECT_EQ(status_of("m1"), c.message_status);
  EXPECT_EQ(conversation(), c.conversation);
  EXPECT_EQ(account(), c.account);
  std::string events;
  // Joined with line breaks and none at the end, to match the text events_of() returns.
  for (const std::string& line : c.events) events += (events.empty() ? "" : "\n") + line;
  EXPECT_EQ(events_of("m1"), events);

  // Still within its 120 s: only a reply that surely did not go out is
  // handed to the client again.
  ScriptedClient next;
  // This client would confirm anything, so the number of its texts depends on the dispatcher's
  // decision alone.
  next.answer = client_answer(true, true);
  // Moves past the 15 second back-off that follows a failed dispatch; without this step the error
  // case would not be sent again.
  clock_.advance(std::chrono::seconds(20));
  dispatch(next);
  EXPECT_EQ(next.texts.size(), c.sent_again ? 1u : 0u);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, JdReplyDispatchOutcomeTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST_F(JdReplyDispatchTest, AnAttemptStoppedMidSendGoesToAPersonAndIsNeverSentAgain) {
  queue("m1", "好的", "2026-03-01T09:59:30.000Z");
  ScriptedClient stopped;
  stopped.step = ScriptedClient::Step::kStopsMidSend;
  // The exception passes through the dispatcher to the test. The message already reads
  // SEND_UNCONFIRMED by then, so a stop at this point doesn't leave it in the queue.
  EXPECT_THROW(dispatch(stopped), std::runtime_error);
  EXPECT_EQ(status_of("m1"), "SEND_UNCONFIRMED");

  ScriptedClient next;
  next.answer = client_answer(true, true);
  dispatch(next);
  // Checks sessions rather than texts: the client must not even be asked, although it would have
  // confirmed the send.
  EXPECT_TRUE(next.sessions.empty());
  EXPECT_EQ(status_of("m1"), "SEND_UNCONFIRMED");
  // Checked after the second dispatch, the point by which the conversation must be with a person
  // and the unconfirmed event written.
  EXPECT_EQ(text_of("SELECT mode || '|' || status FROM conversations WHERE id = 'c1'"), "HUMAN|SEND_UNCONFIRMED");
  EXPECT_NE(events_of("m1").find("platform.reply_unconfirmed"), std::string::npos);
}

TEST_F(JdReplyDispatchTest, AConfirmedReplyWhoseSentWriteFailsGetsTheWriteNotTheSendAgain) {
  queue("m1", "好的", "2026-03-01T09:59:30.000Z");
  // The trigger refuses a change to SENT while write_blocked holds a row and lets other statuses
  // through, so the attempt can still be recorded. Deleting the row lifts the block without
  // touching the trigger.
  db().exec(
      "CREATE TABLE write_blocked (x); INSERT INTO write_blocked VALUES (1);"
      "CREATE TRIGGER block_sent BEFORE UPDATE OF status ON messages "
      "WHEN NEW.status = 'SENT' AND EXISTS (SELECT 1 FROM write_blocked) "
      "BEGIN SELECT RAISE(ABORT, 'disk busy'); END;");
  ScriptedClient client;
  client.answer = client_answer(true, true);
  dispatch(client);
  EXPECT_EQ(client.texts.size(), 1u);
  // The client took the text and confirmed it, yet the row still has the status of an open attempt
  // because the write of SENT was refused.
  EXPECT_EQ(status_of("m1"), "SEND_UNCONFIRMED");

  db().exec("DELETE FROM write_blocked");
  ScriptedClient next;
  next.answer = client_answer(true, true);
  dispatch(next);
  // The second dispatch brings the row to SENT without calling the client, so the buyer doesn't
  // get the text twice.
  EXPECT_TRUE(next.sessions.empty());
  EXPECT_EQ(status_of("m1"), "SENT");
  EXPECT_EQ(text_of("SELECT mode || '|' || status FROM conversations WHERE id = 'c1'"), "AUTO|AI_REPLIED");
}

TEST_F(JdReplyDispatchTest, AFailedDispatchWaitsForItsBackoff) {
  queue("m1", "好的", "2026-03-01T09:59:30.000Z");
  // The failure lies 10 seconds before the clock's start. With the 15 second back-off, the reply
  // is held until 10:00:05.
  failed_dispatch_at("m1", "2026-03-01T09:59:50.000Z");
  ScriptedClient client;
  dispatch(client);
  EXPECT_TRUE(client.sessions.empty());
  EXPECT_EQ(status_of("m1"), "QUEUED_PLATFORM");

  // Lands exactly on the end of the back-off, 15 seconds after the failure, so the test also fixes
  // that the limit itself counts as passed.
  clock_.advance(std::chrono::seconds(5));
  dispatch(client);
  // The same client served both dispatches, so one session means that the first did not call it
  // and the second did.
  EXPECT_EQ(client.sessions.size(), 1u);
}

}  // namespace
}  // namespace lumora::jd_client
