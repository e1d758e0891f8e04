// The seller's switch against a reply the model is still writing, in the
// real program (set-up in page_chain_fixture.h): a buyer's question that no
// rule answers goes to the fake model, which holds its answer until the
// test lets it go. Meanwhile the seller switches the store to
// semi-automatic through lumora-invoke in another process. The run's reply
// is withdrawn with its event, the store keeps the seller's mode through
// the following cycles, and nothing is typed or sent on the page.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "e2e/held_model.h"
#include "e2e/page_chain_fixture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class PageChainModelOverrule : public testing::PageChainFixture {
 protected:
  void SetUp() override {
    model_.install();
    ASSERT_NO_FATAL_FAILURE(PageChainFixture::SetUp());
    // The seller's model answers now, through the gateway.
    ASSERT_NO_FATAL_FAILURE(model_.configure(home_.path(), "0.82"));
  }

  void TearDown() override { release(); }

  void release() { model_.hold(false); }

  bool wait_for_model_call(std::chrono::seconds within) { return model_.wait_for_call(within); }

  testing::HeldModel model_{"饭后服用即可，一日两次。", true};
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
