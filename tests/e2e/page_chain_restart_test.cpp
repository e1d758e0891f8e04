// The program killed in the middle of the page chain and started again on
// the same home (set-up in page_chain_fixture.h, with the seller's model
// behind a fake that holds its answer while the test wants). Killed while
// the model plans the reply, the buyer's message is not lost: the next run
// takes it in and answers it once. Killed after the reply's send was
// started, the reply is never sent again and nothing stays "sending": it
// is unconfirmed and the conversation waits for the seller.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

#include "e2e/held_model.h"
#include "e2e/page_chain_fixture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kOpenConversation;

constexpr std::string_view kModelReply = "饭后服用即可，一日两次。";

class PageChainRestart : public testing::PageChainFixture {
 protected:
  void SetUp() override {
    model_.install();
    ASSERT_NO_FATAL_FAILURE(PageChainFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(model_.configure(home_.path(), "0.5"));
  }

  void TearDown() override { model_.hold(false); }

  void hold_model(bool held) { model_.hold(held); }

  int model_calls() { return model_.calls(); }

  // Kills the program where it stands and starts it again on the home;
  // `between` runs while no program runs.
  void kill_and_restart(const std::function<void()>& between = {}) {
    program_->signal(SIGKILL);
    ASSERT_NE(program_->wait_exit(30s), -1);
    program_.reset();
    if (between) between();
    start_program();
  }

  // The reply's send started (its SEND_UNCONFIRMED row and its event are
  // written) while the page, busy after the click, gives no receipt.
  void start_a_send_that_hangs() {
    page_step("window.fixtureChat.sendVariant = 'hang'");
    ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
    page_step("window.fixtureChat.addBubble(false, '这个药饭前吃还是饭后吃', '12:07:00')");
    ASSERT_TRUE(eventually([&] { return count(std::string(kSendsStarted)) == 1; }, 90s)) << audit_trail();
  }

  // The seller clears the model key (the settings' own; the model centre
  // holds none): no store may then be served.
  void clear_model_key() {
    std::string cleared = testing::seller_key_settings("");
    cleared.insert(cleared.rfind("}}"), R"(,"clear_api_key":true)");
    const auto saved =
        testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), "save_settings", cleared});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }

  static constexpr std::string_view kSendsStarted =
      "SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_send_started'";

  testing::HeldModel model_{std::string(kModelReply), false};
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
  ASSERT_NO_FATAL_FAILURE(start_a_send_that_hangs());
  const std::string started(kSendsStarted);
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

// Killed after the send started, and started again once the seller has
// cleared the model key: the next run serves no buyer, yet the reply its
// predecessor left half sent still goes to the seller as unconfirmed at the
// start, instead of reading "正在发送，等待平台确认" for as long as the
// program runs without a key.
TEST_F(PageChainRestart, AReplyLeftSendingIsHandedOverAlsoWhenTheNextRunServesNoBuyer) {
  ASSERT_NO_FATAL_FAILURE(start_a_send_that_hangs());
  ASSERT_NO_FATAL_FAILURE(kill_and_restart([&] { ASSERT_NO_FATAL_FAILURE(clear_model_key()); }));

  const auto conversation = [&] { return rows("SELECT mode, status FROM conversations"); };
  ASSERT_TRUE(eventually([&] { return conversation() == "HUMAN|SEND_UNCONFIRMED\n"; }, 120s))
      << conversation() << audit_trail();
  EXPECT_EQ(outbound(), std::string(kModelReply) + "|SEND_UNCONFIRMED\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_unconfirmed'"), 1);
  // The store stopped for want of a key; nothing was sent again.
  EXPECT_EQ(rows("SELECT running FROM stores"), "0\n");
  EXPECT_EQ(count(std::string(kSendsStarted)), 1);
}

// Killed while the reply waits out the seller's reply delay, queued and not
// yet sent, and started again with the model key cleared: the store stops
// for want of a key, and the reply it will never send is withdrawn with it,
// as when the seller stops the store, instead of reading "正在发送，等待平台确认"
// while nothing sends it.
TEST_F(PageChainRestart, AQueuedReplyOfAStoreStoppedForWantOfAKeyIsWithdrawn) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_NO_FATAL_FAILURE(exec_sql("UPDATE settings SET reply_delay_ms = 5000"));
  page_step("window.fixtureChat.addBubble(false, '这个药饭前吃还是饭后吃', '12:07:00')");
  const std::string waiting = "SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_delay_waiting'";
  ASSERT_TRUE(eventually([&] { return count(waiting) == 1; }, 90s)) << audit_trail();
  ASSERT_NO_FATAL_FAILURE(kill_and_restart([&] { ASSERT_NO_FATAL_FAILURE(clear_model_key()); }));
  EXPECT_EQ(count(std::string(kSendsStarted)), 0);

  ASSERT_TRUE(eventually([&] { return outbound() == std::string(kModelReply) + "|WITHDRAWN\n"; }, 120s))
      << outbound() << rows("SELECT running, runtime_state FROM stores") << audit_trail();
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.reason') FROM audit_events "
                 "WHERE action = 'platform.reply_withdrawn'"),
            "STORE_STOPPED\n");
  EXPECT_EQ(rows("SELECT running FROM stores"), "0\n");
  EXPECT_EQ(count(std::string(kSendsStarted)), 0);
}

}  // namespace
}  // namespace lumora
