// A running store whose hidden session window stays on its workbench's
// address while the platform shows a maintenance notice there instead of
// the chat (set-up in page_chain_fixture.h). Its login still reads as fine,
// yet nobody can read or answer its conversations: the store stops reading
// as sending replies and shows its messages as not connected ("消息未接通"),
// still switched on, with the reason, through every cycle the notice
// stays. Once the chat is back, the store serves again by itself.
#include "page_chain_fixture.h"

namespace lumora::testing {
namespace {

class PageChainNotice : public PageChainFixture {
 protected:
  std::string store_state() {
    return rows("SELECT running || '|' || runtime_state || '|' || health_message FROM stores WHERE id = 's1'");
  }
};

constexpr std::string_view kServing = "1|RUNNING_SEND|平台消息读取与发送回执已核验，AI 自动接待中\n";
constexpr std::string_view kNotServing =
    "1|RUNNING_READ_ONLY|后台会话窗口停在本店客服工作台，但页面没有显示客服会话（可能是平台维护或页面报错），"
    "已暂停读取和回复；页面恢复后自动继续\n";

TEST_F(PageChainNotice, AWorkbenchShowingAMaintenanceNoticeStopsReadingAsServingUntilTheChatIsBack) {
  {
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_TRUE(eventually([&] { return store_state() == kServing; }, 60s)) << store_state();

  // The platform puts its notice where the chat was; the address stays.
  page_step(
      "window.fixtureLayout = document.querySelector('.layout'); "
      "window.fixtureNotice = document.createElement('div'); "
      "window.fixtureNotice.innerHTML = '<h1>系统维护中</h1><p>平台正在进行系统升级维护，在线咨询暂时无法使用，请稍后再试。</p>'; "
      "window.fixtureLayout.replaceWith(window.fixtureNotice)");
  ASSERT_TRUE(eventually([&] { return store_state() == kNotServing; }, 30s)) << store_state() << audit_trail();
  EXPECT_EQ(rows("SELECT status_message FROM platform_accounts"),
            "后台会话窗口停在本店客服工作台，但页面没有显示客服会话（可能是平台维护或页面报错）\n");

  // The store bar says so, and its button still stops the store.
  ASSERT_NO_FATAL_FAILURE(expect_store_bar_not_connected());

  // The following cycles (4 s apart, each verifying the login first) never
  // show the store serving in between.
  const std::vector<std::string> seen = values_seen_for(14s, [&] { return store_state(); });
  EXPECT_EQ(seen, std::vector<std::string>{std::string(kNotServing)});

  // The chat is back: the store serves again.
  page_step("window.fixtureNotice.replaceWith(window.fixtureLayout)");
  EXPECT_TRUE(eventually([&] { return store_state() == kServing; }, 60s)) << store_state() << audit_trail();
}

}  // namespace
}  // namespace lumora::testing
