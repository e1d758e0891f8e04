// A running store whose platform login lapses on its session page (set-up
// in page_chain_fixture.h): the store stays switched on and shows blocked,
// so that it serves again by itself once the seller has logged in again.
// Meanwhile the seller may still switch it off: the store bar offers the
// stop, and the stop holds.
#include "page_chain_fixture.h"
#include "support/page_checks.h"

namespace lumora::testing {
namespace {

class PageChainLoginLapsed : public PageChainFixture {
 protected:
  std::string store_state() { return rows("SELECT running, runtime_state FROM stores WHERE id = 's1'"); }
};

TEST_F(PageChainLoginLapsed, TheSellerCanStillStopTheStore) {
  {
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_TRUE(eventually([&] { return store_state() == "1|RUNNING_SEND\n"; }, 60s)) << store_state();

  page_step("document.body.innerHTML = '<h2>密码登录</h2><input type=password><button>登录</button>'");
  ASSERT_TRUE(eventually([&] { return store_state() == "1|BLOCKED\n"; }, 60s)) << store_state();

  const std::string stop_offered =
      "[...document.querySelectorAll('.page-content button')].some(b => b.innerText.trim() === '停止自动接待' && "
      "!b.disabled)";
  ASSERT_TRUE(page_shows(*program_, click_button(".shell-nav", "AI 客服")));
  ASSERT_TRUE(page_shows(*program_, stop_offered));
  ASSERT_TRUE(page_shows(*program_, click_button(".page-content", "停止自动接待")));
  ASSERT_TRUE(eventually([&] { return store_state() == "0|STOPPED\n"; }, 30s)) << store_state();
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'store.stopped'"), 1);
  EXPECT_TRUE(page_shows(*program_,
                         "[...document.querySelectorAll('.page-content button')].some(b => "
                         "b.innerText.trim() === '开启自动接待')"));
}

}  // namespace
}  // namespace lumora::testing
