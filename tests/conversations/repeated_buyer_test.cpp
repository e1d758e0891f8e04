// Buyers who repeat themselves on a platform, answered by the fake AI
// service: greetings, a greeting before a question, the same question again.
// What each message leaves: the reply queued for the buyer and who holds
// the conversation afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/app_state.h"
#include "conversations/incoming_message.h"
#include "conversations/page_message_intake.h"
#include "fakes/fake_openai_server.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::conversations {
namespace {

using testing::FakeAnswer;

constexpr std::string_view kStore = R"sql(
  PRAGMA foreign_keys = OFF;
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                      created_at, updated_at) VALUES ('s1', 'taobao', '茶铺', 'REAL', 'a1', 1, 'auto', 't', 't');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
    VALUES ('a1', 's1', 'taobao', '一号', 'p1', 't', 't');
  PRAGMA foreign_keys = ON;
  UPDATE settings SET default_mode = 'auto', fallback_reply = '稍等，我帮您确认。';
)sql";

class RepeatedBuyer : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(kStore);
    exec("UPDATE settings SET ai_provider = 'openai_compatible', ai_model = 'fake-model', gateway_enabled = 1, "
         "ai_base_url = '" + server_.base_url("/v1") + "'");
    auto saved = command::apply_key_change(state(), command::ApiKeyKind::kModel, command::KeyChange{.new_key = "sk-greet"});
    ASSERT_TRUE(saved) << saved.error();
  }

  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(connection_, sql, params);
  }

  // One platform message of 小王 in the page conversation; its decision.
  std::string take_in(std::string_view external, std::string_view text) {
    SimulateIncomingInput input;
    input.store_id = "s1";
    input.customer_name = "小王";
    input.text = std::string(text);
    input.account_id = "a1";
    input.external_conversation_id = std::string(external);
    input.conversation_id = platform_conversation_key("a1", external);
    input.idempotency_key = std::string(external) + "-" + std::to_string(++messages_);
    auto outcome = process_incoming_message(state(), std::move(input), true);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? outcome->decision : std::string();
  }

  int messages_ = 0;
  testing::FakeOpenAiServer server_;
};

constexpr std::string_view kModelGreeting = "在的，亲，请问有什么可以帮您？";
constexpr std::string_view kKeepWarm = "这款保温杯保温大约12小时。";

// A greeting the model may not answer unseen is answered by the store's own
// greeting, a different one each time, and the buyer's next question goes
// to the model as before: the conversation stays with the automatic
// reception and nobody is called to it. The hand-over stays where a person
// is needed: the same question asked again, a refund, and a greeting while
// a person holds the conversation; and a conversation waiting for a person
// keeps waiting when the buyer's nudge after the held question is answered.
TEST_F(RepeatedBuyer, GreetingsAreAnsweredAndWhatWaitsForAPersonKeepsWaiting) {
  struct Step {
    std::string text;
    std::string reply;  // the model's answer; empty: the model service fails
  };
  struct Case {
    std::string conversation;
    std::vector<Step> steps;
    std::string decisions;
    std::string holder;  // "mode|status|reminded" after the last step
  };
  const Case cases[] = {
      {"twice", {{"在吗", std::string(kModelGreeting)}, {"在吗", std::string(kModelGreeting)}},
       "AUTO_QUEUED AUTO_QUEUED", "AUTO|WAITING_PLATFORM|0"},
      {"forms", {{"你好", "您好～"}, {"您好", "您好～"}, {"hello", "hello～"}},
       "AUTO_QUEUED AUTO_QUEUED AUTO_QUEUED", "AUTO|WAITING_PLATFORM|0"},
      {"question", {{"在吗", std::string(kModelGreeting)}, {"保温多久", std::string(kKeepWarm)}},
       "AUTO_QUEUED AUTO_QUEUED", "AUTO|WAITING_PLATFORM|0"},
      {"model-down", {{"在吗", ""}}, "AUTO_QUEUED", "AUTO|WAITING_PLATFORM|0"},
      {"asked-again", {{"保温多久", std::string(kKeepWarm)}, {"保温多久", std::string(kKeepWarm)}},
       "AUTO_QUEUED HUMAN_QUEUE", "HUMAN|HUMAN_HANDLING|1"},
      {"refund", {{"我要退款", "非常抱歉，我马上为您转人工核对订单处理。"}, {"在吗", std::string(kModelGreeting)}},
       "HUMAN_QUEUE HUMAN_QUEUE", "HUMAN|HUMAN_HANDLING|1"},
      // A question held for a person, then the buyer's nudge: the nudge is
      // answered, and the question still waits for the person.
      {"nudge", {{"这个多少钱", "59元一盒。"}, {"人呢", "在的，请问还有什么问题？"}}, "HUMAN_QUEUE AUTO_QUEUED",
       "HUMAN|WAITING_PLATFORM|1"},
      {"marks", {{"这个多少钱", "59元一盒。"}, {"？？", "您好，请问还有什么问题？"}}, "HUMAN_QUEUE AUTO_QUEUED",
       "HUMAN|WAITING_PLATFORM|1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conversation);
    std::string decisions;
    for (const Step& step : c.steps) {
      if (step.reply.empty()) {
        FakeAnswer failure;
        failure.status = 500;
        failure.body = R"({"error":{"message":"upstream down"}})";
        server_.on("POST", "/chat/completions", failure);
      } else {
        server_.on("POST", "/chat/completions", FakeAnswer::chat(step.reply, 40, 12));
      }
      if (!decisions.empty()) decisions += ' ';
      decisions += take_in(c.conversation, step.text);
    }
    EXPECT_EQ(decisions, c.decisions);
    const std::string id = platform_conversation_key("a1", c.conversation);
    EXPECT_EQ(rows("SELECT mode, status, EXISTS (SELECT 1 FROM audit_events WHERE entity_id = ?1 "
                   "AND action = 'customer.human_review_reminder_created') FROM conversations WHERE id = ?1",
                   {id}),
              c.holder + "\n");
    // Every message has its reply queued for the buyer, no two alike.
    EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT text) FROM messages WHERE conversation_id = ?1 "
                   "AND direction = 'OUTBOUND' AND status = 'QUEUED_PLATFORM'",
                   {id}),
              std::to_string(c.steps.size()) + "|" + std::to_string(c.steps.size()) + "\n");
  }

  // Once the seller has looked at it, the next answer sent without them
  // gives the conversation back to the automatic reception.
  const std::string nudged = platform_conversation_key("a1", "nudge");
  exec("UPDATE conversations SET status = 'HUMAN_REVIEWED' WHERE id = '" + nudged + "'");
  server_.on("POST", "/chat/completions", FakeAnswer::chat(kKeepWarm, 40, 12));
  EXPECT_EQ(take_in("nudge", "保温多久"), "AUTO_QUEUED");
  EXPECT_EQ(rows("SELECT mode, status FROM conversations WHERE id = ?1", {nudged}), "AUTO|WAITING_PLATFORM\n");
}

}  // namespace
}  // namespace lumora::conversations
