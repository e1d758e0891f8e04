// An approval window in headless Chromium on a fixture Pinduoduo console:
// the list route opens the shipping menu, then its prescription entry, and
// waits for the list, never touching the sibling entries.
#include <gtest/gtest.h>

#include <string>

#include "approvals/approval_window.h"
#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_account_windows.h"
#include "shell/page_script.h"
#include "support/file_probe.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;

TEST(ApprovalWindowBrowserTest, PinduoduoConsoleMenuLeadsToTheReadyPrescriptionList) {
  lumora::testing::FixtureAccountWindows windows;
  const std::filesystem::path source =
      std::filesystem::path(LUMORA_TEST_DATA_DIR) / "fixtures" / "pages" / "approval_route_pinduoduo.html";
  windows.pages.set_page("/", FixturePage{.body = lumora::testing::read_bytes(source)});
  const std::string target = FixturePageServer::url(domain::kPinduoduoMerchantHost, "/");

  const approvals::ApprovalWindowRequest request{.account_id = "pdd-1",
                                      .platform = "拼多多",
                                      .profile_id = "profile-pdd-1",
                                      .account_label = "拼多多药房",
                                      .target_url = target,
                                      .show = false};
  auto label = approvals::ensure_approval_window(*windows.shell, windows.home.path(), request);
  ASSERT_TRUE(label) << label.error();
  EXPECT_FALSE(windows.shell->is_visible(*label));
  ASSERT_TRUE(windows.wait_page(*label, target));

  auto advanced = approvals::advance_approval_list_route(*windows.shell, *label, target, "navigation_started");
  ASSERT_TRUE(advanced) << advanced.error();

  auto page = shell::run_page_script(*windows.shell, *label,
                              "({clicks: window.fixtureClicks, "
                              "list: !!document.querySelector('.table tr[data-order-id]'), path: location.pathname})",
                              2s);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(json::to_text((*page)["path"]), R"("/")");
  EXPECT_EQ(json::to_text((*page)["list"]), "true");
  json::Value& clicks = (*page)["clicks"];
  // The shipping menu is opened once and stays open; the prescription entry
  // may be clicked again while its list loads. Nothing else is clicked.
  EXPECT_EQ(json::to_text(clicks["shipping"]), "1");
  EXPECT_TRUE(clicks["prescriptions"].is_integer());
  EXPECT_NE(json::to_text(clicks["prescriptions"]), "0");
  for (std::string_view sibling : {"home", "waybill", "orders"}) {
    EXPECT_EQ(json::to_text(clicks[sibling]), "0") << sibling;
  }
}

}  // namespace
}  // namespace lumora::sessions
