// When the list route calls a review list ready, on real pages in headless
// Chromium: the Meituan review list (also inside a frame) is ready; a
// detail view over it, a loading mask, a hidden or missing marker are not,
// and the route ends with that reason. A Pinduoduo console without its
// menu never reaches a list.
#include <gtest/gtest.h>

#include <string>

#include "approvals/approval_window.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_account_windows.h"

namespace lumora::sessions {
namespace {

using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;

std::string page(std::string_view body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" + std::string(body) +
         "</body></html>";
}

TEST(ApprovalWindowBrowserTest, TheRouteWaitsForAVisibleReviewListWithNothingOverIt) {
  constexpr std::string_view kMeituanList =
      "<div>处方审核</div><table><tr><td>订单 6001</td><td>待审核</td><td>去审核</td></tr></table>";
  struct Case {
    std::string name;
    std::string_view host;
    std::string path;
    std::string target_fragment;
    std::string body;
    std::string expected;  // empty: ready
  };
  const Case cases[] = {
      {"meituan list", domain::kMeituanPharmacyHost, "/main/frame", "#/page/ysorder#/", page(kMeituanList), ""},
      {"meituan list in a frame", domain::kMeituanPharmacyHost, "/main/frame", "#/page/ysorder#/",
       page("<iframe srcdoc=\"" + std::string(kMeituanList) + "\"></iframe>"), ""},
      {"meituan detail view", domain::kMeituanPharmacyHost, "/main/frame", "#/page/ysorder#/",
       page(std::string(kMeituanList) + "<h2>处方详情</h2><p>您有待审核的处方，请尽快审核</p>"),
       "detail_page_still_visible"},
      {"loading", domain::kMeituanPharmacyHost, "/main/frame", "#/page/ysorder#/",
       page(std::string(kMeituanList) + "<div class=\"el-loading-mask\">请稍候</div>"), "page_loading"},
      {"hidden marker", domain::kMeituanPharmacyHost, "/main/frame", "#/page/ysorder#/",
       page("<div style=\"display:none\">待审核</div><p>工作台</p>"), "list_marker_not_found"},
      {"pinduoduo console without its menu", domain::kPinduoduoMerchantHost, "/", "",
       page("<div class=\"menu-entry\">后台首页</div><div class=\"list\"><div class=\"item\">公告</div></div>"),
       "list_marker_not_found"},
  };
  lumora::testing::FixtureAccountWindows windows;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows.pages.set_page(c.path, FixturePage{.body = c.body});
    const std::string target = FixturePageServer::url(c.host, c.path) + c.target_fragment;
    const std::string label = "platform-approval-case" + std::to_string(++number) + "-prescription";
    windows.open(label, "profile-approval-cases", target);
    ASSERT_TRUE(windows.wait_page(label, FixturePageServer::url(c.host, c.path)));
    auto advanced =
        approvals::advance_approval_list_route(*windows.shell, label, target, "navigation_started", [](std::chrono::milliseconds) {});
    if (c.expected.empty()) {
      EXPECT_TRUE(advanced) << advanced.error();
    } else {
      ASSERT_FALSE(advanced);
      EXPECT_EQ(advanced.error(), "审批列表恢复超时: " + c.expected);
    }
  }
}

}  // namespace
}  // namespace lumora::sessions
