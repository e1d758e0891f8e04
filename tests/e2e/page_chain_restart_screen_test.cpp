// The program killed while its store serves and started again on the same
// home (set-up in page_chain_fixture.h). What the last run read is not
// shown as read now: until this run has read the store's account, the
// overview row and the top bar say the store is being connected, not
// "正常运行"; a workbench that never loads leaves it held for its login,
// never serving; and once its workbench is read again the store serves and
// says so. A picture of the first screen is kept beside the test's build
// files.
#include <csignal>

#include "page_chain_fixture.h"
#include "support/page_checks.h"

namespace lumora::testing {
namespace {

class PageChainRestartScreen : public PageChainFixture {
 protected:
  std::string store_state() { return rows("SELECT running, runtime_state FROM stores WHERE id = 's1'"); }

  // The overview row's status badge and the top bar's store badge.
  std::string store_words() {
    auto words = program_->evaluate(
        "(() => { const row = document.querySelector('.overview-store__status'); "
        "const badges = [...document.querySelectorAll('.status-badge')].map(b => b.innerText.trim()); "
        "return (row ? row.innerText.trim().replace(/\\s+/g, ' ') : '') + ' | ' + badges.join(', '); })()");
    return words ? std::string(words->string_if().value_or("")) : words.error();
  }

  void kill_and_restart() {
    program_->signal(SIGKILL);
    ASSERT_NE(program_->wait_exit(30s), -1);
    program_.reset();
    served_before_start_ = workbench_requests();
    start_program();
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
  }

  // The workbench's requests up to the last start: those of the runs before.
  int served_before_start_ = 0;
};

TEST_F(PageChainRestartScreen, AStoreReadsConnectingUntilThisRunHasReadIt) {
  {
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_TRUE(eventually([&] { return store_state() == "1|RUNNING_SEND\n"; }, 60s)) << store_state();
  ASSERT_TRUE(page_shows(*program_, text_is_shown("1 个店铺正常运行"), 10s)) << store_words();

  // The workbench never finishes loading in the next run: nothing of it is
  // read, so nothing may read as serving, before this run's account pass
  // reaches the page or after.
  pages_.set_page("/im", FixturePage{.body = "<html><head><title>", .keeps_loading = true});
  ASSERT_NO_FATAL_FAILURE(kill_and_restart());
  ASSERT_TRUE(page_shows(*program_, "document.querySelector('.overview-store__status') !== null"));
  ASSERT_NO_FATAL_FAILURE(keep_picture(*program_, "restart-first-screen.png"));
  const auto seen = values_seen_until([&] { return workbench_requests() > served_before_start_; }, 60s,
                                      [&] { return store_words(); });
  ASSERT_TRUE(seen) << "this run never asked for the workbench";
  for (const auto& words : *seen) {
    EXPECT_EQ(words.find("正常运行"), std::string::npos) << words;
    EXPECT_EQ(words.find("AI 员工可正常接待"), std::string::npos) << words;
  }
  // The first screen: the row and the top bar say the store is being connected.
  EXPECT_NE(seen->front().find("正在连接 正在核对店铺连接 |"), std::string::npos) << seen->front();
  EXPECT_NE(seen->front().find("1 个店铺正在连接"), std::string::npos) << seen->front();
  EXPECT_NE(store_state(), "1|RUNNING_SEND\n");

  // What follows the page that never loads: the store is held for its
  // login, and the screen follows; at no reading on the way does either say
  // the store serves.
  const auto after = values_seen_until(
      [&] { return store_state() == "1|BLOCKED\n" && store_words().find("店铺需要登录") != std::string::npos; }, 90s,
      [&] { return store_state() + store_words(); });
  ASSERT_TRUE(after) << store_state() << store_words();
  for (const auto& state : *after) {
    EXPECT_EQ(state.find("RUNNING_SEND"), std::string::npos) << state;
    EXPECT_EQ(state.find("正常运行"), std::string::npos) << state;
  }

  // With its workbench back, the next run reads it and the store serves again.
  pages_.set_page("/im", FixturePage{.body = workbench_body_});
  ASSERT_NO_FATAL_FAILURE(kill_and_restart());
  ASSERT_TRUE(eventually([&] { return store_state() == "1|RUNNING_SEND\n"; }, 60s)) << store_state();
  EXPECT_TRUE(page_shows(*program_, text_is_shown("1 个店铺正常运行"), 10s)) << store_words();
}

}  // namespace
}  // namespace lumora::testing
