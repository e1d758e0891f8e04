// The seller's switch against a reply the model is still writing, in the
// real program (set-up in page_chain_fixture.h): a buyer's question that no
// rule answers goes to the fake model, which holds its answer until the
// test lets it go. Meanwhile the seller switches the store to
// semi-automatic through lumora-invoke in another process. The run's reply
// is withdrawn with its event, the store keeps the seller's mode through
// the following cycles, and nothing is typed or sent on the page.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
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

struct HeldAnswers {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool released = false;
};

class PageChainModelOverrule : public testing::PageChainFixture {
 protected:
  void SetUp() override {
    model_.on_request([held = held_](const CapturedRequest& request) -> std::optional<FakeAnswer> {
      if (!request.path.ends_with("/chat/completions")) return std::nullopt;
      std::unique_lock lock(held->mutex);
      ++held->arrived;
      held->changed.notify_all();
      held->changed.wait(lock, [&] { return held->released; });
      return FakeAnswer::chat("饭后服用即可，一日两次。", 30, 8);
    });
    ASSERT_NO_FATAL_FAILURE(PageChainFixture::SetUp());
    // The seller's model answers now, through the gateway.
    const auto saved = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "save_settings",
         R"({"input":{"default_mode":"auto","confidence_threshold":0.82,"reply_delay_ms":0,"max_auto_replies":3,)"
         R"("quiet_hours_enabled":false,"quiet_hours_start":"23:00","quiet_hours_end":"08:00",)"
         R"("ai_provider":"openai_compatible","ai_base_url":")" + model_.base_url("/v1") +
             R"(","ai_model":"fake-model","gateway_enabled":true,"has_api_key":false,"redact_logs":true,)"
             R"("risk_keywords":"","sensitive_alert_enabled":false,"sensitive_alert_keywords":"",)"
             R"("system_prompt":"提示","fallback_reply":"稍等，我帮您确认。","api_key":"sk-test-page-chain"}})"});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }

  void TearDown() override { release(); }

  void release() {
    {
      std::lock_guard lock(held_->mutex);
      held_->released = true;
    }
    held_->changed.notify_all();
  }

  bool wait_for_model_call(std::chrono::seconds within) {
    std::unique_lock lock(held_->mutex);
    return held_->changed.wait_for(lock, within, [&] { return held_->arrived > 0; });
  }

  std::shared_ptr<HeldAnswers> held_ = std::make_shared<HeldAnswers>();
  testing::FakeOpenAiServer model_;
};

TEST_F(PageChainModelOverrule, ASwitchToSemiAutomaticDuringTheModelCallTypesNothing) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  page_step("window.fixtureChat.addBubble(false, '这个药饭前吃还是饭后吃', '12:07:00')");
  ASSERT_TRUE(wait_for_model_call(90s)) << audit_trail();

  const auto switched = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(),
                                              "set_store_reply_mode", R"({"storeId":"s1","mode":"semi_auto"})"});
  release();
  ASSERT_EQ(switched.exit_code, 0) << switched.err;

  ASSERT_TRUE(eventually([&] { return outbound() == "饭后服用即可，一日两次。|WITHDRAWN\n" ||
                                      outbound() == "稍等，我帮您确认。|WITHDRAWN\n"; },
                         90s))
      << outbound() << audit_trail();
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.reason') FROM audit_events "
                 "WHERE action = 'platform.reply_withdrawn'"),
            "REPLY_MODE_CHANGED\n");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(reported_sends(), 0);
  EXPECT_EQ(reported("box"), "") << "nothing was typed";
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_send_started'"), 0);
  // The cycles confirmed the workbench again; the seller's mode stands.
  EXPECT_EQ(rows("SELECT reply_mode FROM stores WHERE id = 's1'"), "semi_auto\n");
}

}  // namespace
}  // namespace lumora
