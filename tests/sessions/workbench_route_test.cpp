// Workbench addresses, matching a window's address against them, sign-in
// pages, and the route check with its audit-counted limits.
#include "sessions/workbench_route.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/time_text.h"
#include "fakes/fake_window_shell.h"
#include "sessions/workbench_route_check.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;

TEST(WorkbenchRouteTest, WorkbenchAddressByPlatformAndReference) {
  struct Case {
    std::string platform;
    std::string account_ref;
    std::optional<std::string> url;
  };
  // A Meituan reference is trimmed and must then be 1 to 32 ASCII digits: " 1234567 " gives
  // poi=1234567, 32 nines pass and 33 do not. 闲鱼 and 拼多多 have one fixed address whatever the
  // reference. The last four platforms have none.
  const Case cases[] = {
      {"美团", " 1234567 ", "https://yiyao.meituan.com/im?poi=1234567"},
      {"meituan", "1", "https://yiyao.meituan.com/im?poi=1"},
      {"美团", std::string(32, '9'), "https://yiyao.meituan.com/im?poi=" + std::string(32, '9')},
      {"美团", std::string(33, '9'), std::nullopt},
      {"美团", "1234567a", std::nullopt},
      {"美团", "", std::nullopt},
      {"美团", "１２３", std::nullopt},  // full-width digits are not ASCII digits
      {"闲鱼", "anything", "https://www.goofish.com/im"},
      {"拼多多", "", "https://mms.pinduoduo.com/chat-merchant/"},
      {"抖音小店", "1", std::nullopt},
      {"淘宝", "1", std::nullopt},
      {"京东", "1", std::nullopt},
      {"某平台", "1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workbench_page_url(c.platform, c.account_ref), c.url) << c.platform << " / " << c.account_ref;
  }
}

TEST(WorkbenchRouteTest, CurrentAddressMatchesWorkbench) {
  const std::string xianyu = "https://www.goofish.com/im";
  const std::string meituan = "https://yiyao.meituan.com/im?poi=56";
  const std::string pinduoduo = "https://mms.pinduoduo.com/chat-merchant/";
  struct Case {
    std::string current;
    std::string workbench;
    bool matches;
  };
  // The rule depends on the workbench's host. For goofish and pinduoduo the workbench path and
  // pages below it match, with a slash as the border: /im/conversation/1 matches, /imx does not.
  // Meituan needs the same path and the same poi, which may follow other query members. Other
  // hosts need exactly the same path.
  const Case cases[] = {
      {"https://www.goofish.com/im", xianyu, true},
      {"https://www.goofish.com/im/", xianyu, true},
      {"https://www.goofish.com/im/conversation/1", xianyu, true},
      {"https://www.goofish.com/item", xianyu, false},
      {"https://www.goofish.com/imx", xianyu, false},
      {"https://login.taobao.com/im", xianyu, false},  // another host
      {"https://yiyao.meituan.com/im?poi=56", meituan, true},
      {"https://yiyao.meituan.com/im?x=1&poi=56", meituan, true},
      {"https://yiyao.meituan.com/im?poi=55", meituan, false},
      {"https://yiyao.meituan.com/im", meituan, false},
      {"https://yiyao.meituan.com/im/", meituan, false},  // the path must be the same
      {"https://yiyao.meituan.com/im?poi=56", "https://yiyao.meituan.com/im", false},  // a workbench without poi
      {"https://mms.pinduoduo.com/chat-merchant/index", pinduoduo, true},
      {"https://mms.pinduoduo.com/chat-merchant", pinduoduo, true},
      {"https://mms.pinduoduo.com/chat-merchantx", pinduoduo, false},
      {"https://mms.pinduoduo.com/login/", pinduoduo, false},
      {"https://MMS.pinduoduo.com/chat-merchant/", pinduoduo, true},  // hosts compare as parsed
      {"https://fxg.jinritemai.com/a", "https://fxg.jinritemai.com/a", true},  // other hosts: same path
      {"https://fxg.jinritemai.com/a/", "https://fxg.jinritemai.com/a", false},
      {"not an address", pinduoduo, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_matches_workbench(c.current, c.workbench), c.matches) << c.current << " vs " << c.workbench;
  }
}

TEST(WorkbenchRouteTest, SignInPagesByWorkbenchHost) {
  const std::string xianyu = "https://www.goofish.com/im";
  const std::string meituan = "https://yiyao.meituan.com/im?poi=56";
  const std::string pinduoduo = "https://mms.pinduoduo.com/chat-merchant/";
  struct Case {
    std::string current;
    std::string workbench;
    bool login;
  };
  // What counts as sign-in depends on the workbench: auth.alipay.com counts for goofish but not
  // for pinduoduo. Letter case is ignored, as LOGON and Login show. On pinduoduo the path must
  // begin with login, so /home/login does not count. The fxg workbench gives false even for
  // /login/common.
  const Case cases[] = {
      {"https://auth.alipay.com/login", xianyu, true},
      {"https://passport.alibaba.com/x", xianyu, true},
      {"https://login.taobao.com/member/login.jhtml", xianyu, true},
      {"https://www.goofish.com/login", xianyu, false},
      {"https://e.waimai.meituan.com/new_fe/login_gw#/login", meituan, true},
      {"https://e.waimai.meituan.com/LOGON/x", meituan, true},
      {"https://e.waimai.meituan.com/home", meituan, false},
      {"https://epassport.meituan.com/", meituan, true},
      {"https://yiyao.meituan.com/login", meituan, false},
      {"https://mms.pinduoduo.com/login/", pinduoduo, true},
      {"https://mms.pinduoduo.com/Login", pinduoduo, true},
      {"https://mms.pinduoduo.com/home/login", pinduoduo, false},
      {"https://auth.alipay.com/login", pinduoduo, false},
      {"https://fxg.jinritemai.com/login/common", "https://fxg.jinritemai.com/a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shows_login_page(c.current, c.workbench), c.login) << c.current << " for " << c.workbench;
  }
}

// The route check on a fake window over a real database, with the clock
// fixed so the 600 s windows are exact.
class WorkbenchRouteCheckTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kLabel = "platform-login-p1";
  static constexpr std::string_view kWorkbench = "https://mms.pinduoduo.com/chat-merchant/";
  // On the workbench's host but neither below /chat-merchant nor a sign-in page, so a check with
  // it gets as far as the recovery.
  static constexpr std::string_view kOffRoute = "https://mms.pinduoduo.com/home";

  WorkbenchRouteCheckTest() : clock_(*parse_rfc3339("2026-03-01T08:00:00Z")), override_(clock_) {}

  void SetUp() override {
    shell::WindowOptions spec;
    spec.label = std::string(kLabel);
    spec.url = std::string(kOffRoute);
    ASSERT_TRUE(shell_.create(spec));
  }

  WorkbenchRouteOutcome check(std::string_view current = kOffRoute) {
    // The current address is passed in, not read from the window. Each call therefore shows the
    // off-route page again even after a recovery has navigated, like a platform that keeps jumping
    // back.
    return check_workbench_route(shell_, kLabel, current, kWorkbench, "p1", "拼多多", db_.connection());
  }

  int navigations() const {
    int count = 0;
    for (const auto& entry : shell_.journal()) count += entry.starts_with("navigate ") ? 1 : 0;
    return count;
  }

  std::vector<std::string> actions() {
    return testing::column0(db_.connection(), "SELECT action FROM audit_events ORDER BY id");
  }

  // Has to be declared before override_, which is built from it: members are constructed in
  // declaration order and destroyed in reverse.
  FixedClock clock_;
  ScopedClockOverride override_;
  testing::SchemaDatabase db_;
  shell::FakeWindowShell shell_;
};

TEST_F(WorkbenchRouteCheckTest, RecoversFiveTimesThenDefersOncePerWindow) {
  using enum WorkbenchRouteOutcome;
  // The checks run 10 s apart. Recoveries fall at 08:00:00, :10, :20, :30 and :40, the fifth being
  // the last one allowed within 600 s. The check at 08:00:50 defers and records it; the one at
  // 08:01:00 finds that deferral and writes nothing.
  const WorkbenchRouteOutcome expected[] = {kRecovered, kRecovered, kRecovered, kRecovered,
                                            kRecovered, kDeferred,  kDeferralStanding};
  for (auto outcome : expected) {
    EXPECT_EQ(check(), outcome);
    clock_.advance(10s);
  }
  // The two checks that did not recover leave the window where it is, so seven checks make five
  // navigations.
  EXPECT_EQ(navigations(), 5);
  const std::vector<std::string> written(5, std::string(kRouteRecoveredAction));
  auto so_far = written;
  so_far.push_back(std::string(kRouteRecoveryDeferredAction));
  EXPECT_EQ(actions(), so_far);

  // 600 s after the first recovery it leaves the window: one more is allowed.
  clock_.set(*parse_rfc3339("2026-03-01T08:10:00.001Z"));
  // The recovery of 08:00:00 is now 600.001 s old and no longer counts. Four remain, so this one
  // is the fifth.
  EXPECT_EQ(check(), kRecovered);
  EXPECT_EQ(navigations(), 6);
  // Five in the window again, and the deferral still stands (written at 08:00:50).
  EXPECT_EQ(check(), kDeferralStanding);
  // Each later recovery leaves the window as the clock moves on; once the
  // first deferral is more than 600 s old, a fifth recovery in the window
  // brings a new one.
  for (int i = 0; i < 4; ++i) {
    // At 08:10:10.001 the recovery of 08:00:10 drops out, and so on up to 08:10:40.001: each step
    // frees one place and the new recovery fills it.
    clock_.advance(10s);
    EXPECT_EQ(check(), kRecovered);
  }
  clock_.advance(10s);  // 08:10:50.001: the deferral of 08:00:50 has left the window
  // The five recoveries from 08:10:00.001 to 08:10:40.001 fill the limit and no deferral is left
  // in the window, so a new one is written.
  EXPECT_EQ(check(), kDeferred);
  EXPECT_EQ(navigations(), 10);
}

TEST_F(WorkbenchRouteCheckTest, EventsCarryTheRouteAndTheReason) {
  ASSERT_EQ(check(), WorkbenchRouteOutcome::kRecovered);
  shell_.fail_operation("navigate", "renderer gone");
  ASSERT_EQ(check(), WorkbenchRouteOutcome::kRecoveryFailed);
  // Lifts the scripted failure. The next four checks and the first one make five recoveries; if
  // the failed attempt counted as well, the deferral would come one check earlier.
  shell_.fail_operation("navigate", "");
  for (int i = 0; i < 4; ++i) ASSERT_EQ(check(), WorkbenchRouteOutcome::kRecovered);
  ASSERT_EQ(check(), WorkbenchRouteOutcome::kDeferred);  // failed recoveries do not count

  // The subquery picks the first event of each action, so the five recoveries shrink to one row
  // and the three rows stand in the order in which the actions first occurred.
  EXPECT_EQ(testing::dump_joined_rows(db_.connection(),
                                      "SELECT action, entity_type, entity_id, detail_json FROM audit_events "
                                      "WHERE id IN (SELECT MIN(id) FROM audit_events GROUP BY action) ORDER BY id"),
            "platform.workbench_route_recovered|platform_account|p1|"
            R"({"from":"https://mms.pinduoduo.com/home","platform":"拼多多",)"
            R"("to":"https://mms.pinduoduo.com/chat-merchant/"})"
            "\n"
            "platform.workbench_route_recovery_failed|platform_account|p1|"
            R"({"error":"renderer gone","from":"https://mms.pinduoduo.com/home","platform":"拼多多",)"
            R"("to":"https://mms.pinduoduo.com/chat-merchant/"})"
            "\n"
            "platform.workbench_route_recovery_deferred|platform_account|p1|"
            R"({"advice":"平台页面会自动跳回原页面，通常是登录失效或权限不足，请人工登录后重试",)"
            R"("from":"https://mms.pinduoduo.com/home","platform":"拼多多","reason":"ROUTE_NOT_STICKING",)"
            R"("to":"https://mms.pinduoduo.com/chat-merchant/"})"
            "\n");
}

TEST_F(WorkbenchRouteCheckTest, TheRecordedRouteKeepsNoTokenOfThePage) {
  // The value of token is replaced, but its name, the path and tab=2 stay, so the event still
  // tells where the page was.
  ASSERT_EQ(check("https://mms.pinduoduo.com/home?token=pdd-session-81&tab=2"), WorkbenchRouteOutcome::kRecovered);
  const std::string rows = testing::dump_joined_rows(db_.connection(), "SELECT detail_json FROM audit_events");
  EXPECT_EQ(rows.find("pdd-session-81"), std::string::npos) << rows;
  EXPECT_NE(rows.find(R"("from":"https://mms.pinduoduo.com/home?token=[已隐藏]&tab=2")"), std::string::npos) << rows;
}

TEST_F(WorkbenchRouteCheckTest, WorkbenchAndSignInPagesAreLeftAlone) {
  // Both addresses are answered before the recovery step, without a navigation or an event, so
  // they use up nothing of the limit.
  EXPECT_EQ(check("https://mms.pinduoduo.com/chat-merchant/index"), WorkbenchRouteOutcome::kOnWorkbench);
  EXPECT_EQ(check("https://mms.pinduoduo.com/login/"), WorkbenchRouteOutcome::kLoginPage);
  EXPECT_EQ(navigations(), 0);
  EXPECT_TRUE(actions().empty());
}

TEST_F(WorkbenchRouteCheckTest, OtherAccountsRecoveriesDoNotCount) {
  // p2 uses up its own five on the same window and platform. p1 still recovers, so the count goes
  // by the account id.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(check_workbench_route(shell_, kLabel, kOffRoute, kWorkbench, "p2", "拼多多", db_.connection()),
              WorkbenchRouteOutcome::kRecovered);
  }
  EXPECT_EQ(check(), WorkbenchRouteOutcome::kRecovered);
}

TEST_F(WorkbenchRouteCheckTest, UnreadableCountsStillRecover) {
  // Without the table, events can be neither counted nor written. Seven checks, two more than the
  // limit, still navigate: the limit gives way when the count cannot be read.
  db_.exec("DROP TABLE audit_events");
  for (int i = 0; i < 7; ++i) EXPECT_EQ(check(), WorkbenchRouteOutcome::kRecovered);
  EXPECT_EQ(navigations(), 7);
}

}  // namespace
}  // namespace lumora::sessions
