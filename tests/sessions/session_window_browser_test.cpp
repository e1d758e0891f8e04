// A session window restored in headless Chromium on the fixture platform
// pages: created hidden in the account's profile, settled on its workbench,
// and brought back to it after the page wandered off.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_account_windows.h"
#include "sessions/session_window_restore.h"
#include "sessions/workbench_route.h"
#include "shell/page_script.h"
#include "stores/account_windows.h"
#include "support/schema_database.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FixturePageServer;

constexpr std::string_view kWorkbenchPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>工作台</title></head>"
    "<body><div id=\"workbench\">客服工作台</div></body></html>";

TEST(SessionWindowBrowserTest, RestoredWindowSettlesOnItsWorkbench) {
  lumora::testing::FixtureAccountWindows windows;
  const auto gate = std::make_shared<CallGate>();
  windows.pages.set_page("/im", {.body = std::string(kWorkbenchPage)});
  lumora::testing::SchemaDatabase db;
  // The account row names store s1, so the store goes in first. The ids, profile and account_ref
  // here match the candidate built below; change them together.
  db.exec(
      "INSERT INTO stores (id, platform, name, running, created_at, updated_at) VALUES ('s1', '美团', '店', 1, 't0', "
      "'t0');"
      "INSERT INTO platform_accounts (id, store_id, platform, account_label, account_ref, profile_id, created_at, "
      "updated_at) VALUES ('m1', 's1', '美团', '美团药店', '1234567', 'profile-m1', 't0', 't0')");
  const conversations::ReconnectCandidate account{.account_id = "m1",
                                   .platform = "美团",
                                   .account_label = "美团药店",
                                   .store_id = "s1",
                                   .store_name = "店",
                                   .profile_id = "profile-m1",
                                   .account_ref = "1234567"};
  // The label is derived from the account id alone, so one label finds the window after both
  // restores.
  const std::string label = stores::login_window_label("m1");
  const std::string workbench = *workbench_page_url(account.platform, account.account_ref);

  auto restored = restore_session_window(*windows.shell, db.connection(), account, windows.home.path(), gate);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_FALSE(windows.shell->is_visible(label));
  auto current = windows.shell->current_url(label);
  // ASSERT ends the test here on failure, because the next line dereferences the result.
  ASSERT_TRUE(current) << current.error();
  EXPECT_TRUE(url_matches_workbench(*current, workbench)) << *current;
  ASSERT_TRUE(windows.wait_page(label, workbench));
  // A matching URL alone would not show that the page's content loaded, so the text is read from
  // the DOM. The outer parentheses make the braces an object literal instead of a block.
  auto marker = shell::run_page_script(*windows.shell, label, "({text: document.getElementById('workbench').textContent})",
                                2s);
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_EQ(json::to_text(*marker), R"({"text":"客服工作台"})");
  EXPECT_TRUE(std::filesystem::is_directory(windows.profile_dir("profile-m1")));

  // The page moves to another page of the platform; the next restore
  // brings it back and waits until it is there again.
  const std::string elsewhere = FixturePageServer::url(domain::kMeituanPharmacyHost, lumora::testing::kBackOfficePath);
  ASSERT_TRUE(windows.shell->navigate(label, elsewhere));
  // Without this wait the second restore could still find the window on the workbench and pass
  // without moving it.
  ASSERT_TRUE(windows.wait_page(label, elsewhere));
  restored = restore_session_window(*windows.shell, db.connection(), account, windows.home.path(), gate);
  ASSERT_TRUE(restored) << restored.error();
  // No wait_page comes before this read, so the restore itself must not return until the URL is
  // back.
  current = windows.shell->current_url(label);
  ASSERT_TRUE(current) << current.error();
  EXPECT_TRUE(url_matches_workbench(*current, workbench)) << *current;
  EXPECT_FALSE(windows.shell->is_visible(label));
}

}  // namespace
}  // namespace lumora::sessions
