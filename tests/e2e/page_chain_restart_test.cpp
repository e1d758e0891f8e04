// The program killed in the middle of the page chain and started again on
// the same home (set-up in page_chain_fixture.h, with the seller's model
// behind a fake that holds its answer while the test wants). Killed while
// the model plans the reply, the buyer's message is not lost: the next run
// takes it in and answers it once. Killed after the reply's send was
// started, the reply is never sent again and nothing stays "sending": it
// is unconfirmed and the conversation waits for the seller.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>

#include "e2e/page_chain_fixture.h"
#include "fakes/fake_openai_server.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::CapturedRequest;
using testing::eventually;
using testing::FakeAnswer;

constexpr std::string_view kModelReply = "饭后服用即可，一日两次。";

struct ModelGate {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool holding = false;
};

class PageChainRestart : public testing::PageChainFixture {
 protected:
  void SetUp() override {
    model_.on_request([gate = gate_](const CapturedRequest& request) -> std::optional<FakeAnswer> {
      if (!request.path.ends_with("/chat/completions")) return std::nullopt;
      std::unique_lock lock(gate->mutex);
      ++gate->calls;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return !gate->holding; });
      return FakeAnswer::chat(std::string(kModelReply), 30, 8);
    });
    ASSERT_NO_FATAL_FAILURE(PageChainFixture::SetUp());
    const auto saved = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "save_settings",
         R"({"input":{"default_mode":"auto","confidence_threshold":0.5,"reply_delay_ms":0,"max_auto_replies":3,)"
         R"("quiet_hours_enabled":false,"quiet_hours_start":"23:00","quiet_hours_end":"08:00",)"
         R"("ai_provider":"openai_compatible","ai_base_url":")" + model_.base_url("/v1") +
             R"(","ai_model":"fake-model","gateway_enabled":true,"has_api_key":false,"redact_logs":true,)"
             R"("risk_keywords":"","sensitive_alert_enabled":false,"sensitive_alert_keywords":"",)"
             R"("system_prompt":"提示","fallback_reply":"稍等，我帮您确认。","api_key":"sk-test-page-chain"}})"});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }

  void TearDown() override { hold_model(false); }

  void hold_model(bool holding) {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->holding = holding;
    }
    gate_->changed.notify_all();
  }

  int model_calls() {
    std::lock_guard lock(gate_->mutex);
    return gate_->calls;
  }

  // Kills the program where it stands and starts it again on the home.
  void kill_and_restart() {
    program_->signal(SIGKILL);
    ASSERT_NE(program_->wait_exit(30s), -1);
    program_.reset();
    program_ = std::make_unique<testing::DesktopProgram>(
        home_.path(), std::vector<std::string>{}, std::string{},
        std::vector<std::string>{"LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES=" + pages_.switches_environment_value()});
  }

  std::shared_ptr<ModelGate> gate_ = std::make_shared<ModelGate>();
  testing::FakeOpenAiServer model_;
};

TEST_F(PageChainRestart, AKillDuringTheModelCallLosesNoBuyerMessage) {
  hold_model(true);
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  page_step("window.fixtureChat.addBubble(false, '这个药饭前吃还是饭后吃', '12:07:00')");
  ASSERT_TRUE(eventually([&] { return model_calls() == 1; }, 90s)) << audit_trail();
  ASSERT_NO_FATAL_FAILURE(kill_and_restart());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "0\n");
  hold_model(false);

  // The reloaded page shows the question again; the new run takes it in
  // and answers it, once.
  ASSERT_TRUE(eventually([&] { return outbound() == std::string(kModelReply) + "|SENT\n"; }, 120s))
      << outbound() << audit_trail();
  EXPECT_EQ(rows("SELECT text, status FROM messages WHERE direction = 'INBOUND'"), "这个药饭前吃还是饭后吃|RECEIVED\n");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(3));
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(sent_log(), std::string(kOpenConversation) + "|" + std::string(kModelReply) + "\n");
  EXPECT_EQ(model_calls(), 2);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "2\n");
}

TEST_F(PageChainRestart, AKillAfterTheSendStartedNeverSendsTheReplyAgain) {
  // The page stays busy for a while after the click, so the kill comes
  // before any receipt.
  page_step("window.fixtureChat.sendVariant = 'hang'");
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  page_step("window.fixtureChat.addBubble(false, '这个药饭前吃还是饭后吃', '12:07:00')");
  const std::string started = "SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_send_started'";
  ASSERT_TRUE(eventually([&] { return count(started) == 1; }, 90s)) << audit_trail();
  ASSERT_NO_FATAL_FAILURE(kill_and_restart());

  // The new run hands the reply to the seller as unconfirmed.
  ASSERT_TRUE(eventually([&] { return rows("SELECT mode, status FROM conversations") == "HUMAN|SEND_UNCONFIRMED\n"; }, 120s))
      << rows("SELECT mode, status, decision_source FROM conversations") << audit_trail();
  EXPECT_EQ(outbound(), std::string(kModelReply) + "|SEND_UNCONFIRMED\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_unconfirmed'"), 1);
  // Cycles over the reloaded page send nothing.
  ASSERT_NO_FATAL_FAILURE(wait_cycles(3));
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(reported_sends(), 0);
  EXPECT_EQ(count(started), 1);
  EXPECT_EQ(model_calls(), 1);
}

}  // namespace
}  // namespace lumora
