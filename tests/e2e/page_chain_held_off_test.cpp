// A running store whose hidden session window the platform keeps sending to
// another shop's workbench (set-up in page_chain_fixture.h). The cycle
// steers it back five times, then leaves it there: from then on nobody
// reads or answers the store's conversations, so the store stops reading
// as sending replies ("正常运行") and shows its messages as not connected
// ("消息未接通"), still switched on, with the reason, through every cycle
// that follows,
// and a buyer's question on the other shop's page is not answered. Once
// the platform lets the window stay on its own shop again, the store serves
// again by itself.
#include "page_chain_fixture.h"

namespace lumora::testing {
namespace {

class PageChainHeldOff : public PageChainFixture {
 protected:
  std::string store_state() { return rows("SELECT running, runtime_state FROM stores WHERE id = 's1'"); }
};

TEST_F(PageChainHeldOff, AStoreWhoseWindowIsKeptOnAnotherShopStopsReadingAsServing) {
  {
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_TRUE(eventually([&] { return store_state() == "1|RUNNING_SEND\n"; }, 60s)) << store_state();

  // Every load of the store's own shop jumps to shop 2002, until the page
  // is told to stay.
  page_step(
      "if (!sessionStorage.getItem('stay') && location.search.includes('poi=1001')) "
      "location.href = location.pathname + '?poi=2002'");
  const std::string deferred =
      "SELECT COUNT(*) FROM audit_events WHERE action = 'platform.workbench_route_recovery_deferred'";
  ASSERT_TRUE(eventually([&] { return count(deferred) == 1; }, 120s)) << audit_trail();
  ASSERT_TRUE(eventually([&] { return store_state() == "1|RUNNING_READ_ONLY\n"; }, 30s)) << store_state();
  EXPECT_EQ(rows("SELECT health_message FROM stores"),
            "后台会话窗口没有停留在本店客服工作台，已暂停读取和回复；平台页面会自动跳回原页面，"
            "通常是登录失效或权限不足，请人工登录后重试\n");
  EXPECT_EQ(rows("SELECT status_message FROM platform_accounts"),
            "后台会话窗口没有停留在本店客服工作台；平台页面会自动跳回原页面，通常是登录失效或权限不足，请人工登录后重试\n");

  // The store bar says so, and its button still stops the store.
  ASSERT_NO_FATAL_FAILURE(expect_store_bar_not_connected());

  // The buyer of the other shop asks; the following cycles (4 s apart)
  // neither answer nor show the store serving again in between.
  page_step("window.fixtureChat.addBubble(false, '" + std::string(kBuyerQuestion) + "', '12:09:00')");
  const std::vector<std::string> seen = values_seen_for(14s, [&] { return store_state(); });
  EXPECT_EQ(seen, std::vector<std::string>{"1|RUNNING_READ_ONLY\n"});
  EXPECT_EQ(reported_sends(), 0);
  EXPECT_EQ(outbound(), "");

  // The platform lets the window back on shop 1001: the store serves again.
  page_step(
      "if (location.search.includes('poi=2002')) { sessionStorage.setItem('stay', '1'); "
      "location.href = location.pathname + '?poi=1001'; }");
  EXPECT_TRUE(eventually([&] { return store_state() == "1|RUNNING_SEND\n"; }, 60s)) << store_state() << audit_trail();
}

}  // namespace
}  // namespace lumora::testing
