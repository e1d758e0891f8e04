// The login window as the open command builds it, in a real headless
// Chromium against the loopback platform pages: it opens on the platform's
// login page in the account's private profile folder, a second open reuses
// it, and its navigation policy holds inside the browser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "domain/platform_hosts.h"
#include "fakes/fake_desktop_clients.h"
#include "fakes/fixture_account_windows.h"
#include "stores/login_window_open.h"
#include "support/opened_home.h"
#include "support/snapshot_answer.h"

namespace lumora::stores {
namespace {

using namespace std::chrono_literals;
using testing::FixturePageServer;

constexpr std::string_view kLabel = "platform-login-a-pdd";

class LoginWindowBrowserTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenedHomeTest::SetUp());
    // Chromium would otherwise turn a typed http address into https before
    // any policy sees it; without that, the window's own policy must refuse
    // plain http.
    shell::ChromiumShellOptions options = shell::ChromiumShellOptions::from_config();
    options.headless = windows_.shell->headless();
    options.account_browser_switches = windows_.pages.browser_switches();
    options.account_browser_switches.push_back("--disable-features=HttpsUpgrades");
    windows_.shell = std::make_unique<shell::ChromiumShell>(options);
    ASSERT_NO_FATAL_FAILURE(exec(R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s-pdd', '拼多多', '拼多多店', 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
  VALUES ('a-pdd', 's-pdd', '拼多多', '拼多多主号', 'p-pdd', 't0', 't0');
)sql"));
  }

  Result<operations::OperationsSnapshot> open() {
    const desktop::LoginSurfaces surfaces{.shell = windows_.shell.get(), .clients = &clients_};
    return lumora::testing::operations_snapshot_of(open_platform_login(surfaces, state().paths(), "a-pdd"));
  }

  // The window's address over `span`, sampled; false as soon as it leaves
  // `address`.
  bool stays_on(std::string_view address, std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      auto current = windows_.shell->current_url(kLabel);
      if (!current || *current != address) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  testing::FixtureAccountWindows windows_;
  testing::FakeDesktopClients clients_;
};

TEST_F(LoginWindowBrowserTest, TheWindowOpensInItsPrivateProfileAndASecondOpenReusesIt) {
  auto first = open();
  ASSERT_TRUE(first) << first.error();
  const std::string login(domain::kPinduoduoLoginUrl);
  ASSERT_TRUE(windows_.wait_page(kLabel, login));

  const auto profile = state().paths().local_data_dir / "webview2" / "accounts" / "p-pdd";
  struct stat info {};
  ASSERT_EQ(::stat(profile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A mark in the page shows that the second open neither builds a new
  // window nor reloads the page, which is already on the platform.
  ASSERT_TRUE(windows_.shell->evaluate(kLabel, "window.__kept = 'yes'", 2s));
  auto second = open();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(windows_.shell->labels(), std::vector<std::string>{std::string(kLabel)});
  auto kept = windows_.shell->evaluate(kLabel, "window.__kept", 2s);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, json::Value("yes"));
  EXPECT_TRUE(windows_.shell->is_visible(kLabel));
}

TEST_F(LoginWindowBrowserTest, TheWindowRefusesOffListAndPlainHttpPagesAndAdmitsBlankAndSubdomains) {
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  const std::string login(domain::kPinduoduoLoginUrl);
  ASSERT_TRUE(windows_.wait_page(kLabel, login));

  ASSERT_TRUE(windows_.shell->navigate(kLabel, FixturePageServer::url(testing::kOffListHost, testing::kBackOfficePath)));
  EXPECT_TRUE(stays_on(login, 1500ms));

  ASSERT_TRUE(windows_.shell->navigate(kLabel, "about:blank"));
  ASSERT_TRUE(windows_.wait_page(kLabel, "about:blank"));

  ASSERT_TRUE(windows_.shell->navigate(kLabel, "http://mms.pinduoduo.com/backoffice"));
  EXPECT_TRUE(stays_on("about:blank", 1500ms));

  // The merchant console's host is a subdomain of the platform's domain.
  const std::string back_office = FixturePageServer::url(domain::kPinduoduoMerchantHost, testing::kBackOfficePath);
  ASSERT_TRUE(windows_.shell->navigate(kLabel, back_office));
  ASSERT_TRUE(windows_.wait_page(kLabel, back_office));

  for (const auto& request : windows_.pages.requests()) EXPECT_NE(request.host, testing::kOffListHost);
}

// Addresses whose host one reader takes for the platform and another for a
// stranger: the window goes to none of them. Chromium itself refuses the
// names that the URL Standard refuses; the address with a backslash reaches the
// window's host rule, which reads the host as the browser does.
TEST_F(LoginWindowBrowserTest, TheWindowRefusesHostsDisguisedAsThePlatform) {
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  const std::string login(domain::kPinduoduoLoginUrl);
  ASSERT_TRUE(windows_.wait_page(kLabel, login));

  const std::string off_list(testing::kOffListHost);
  const std::string disguised[] = {
      "https://evil⒈pinduoduo.com" + std::string(testing::kBackOfficePath),
      "https://ｍms.pinduoduo.com%00." + off_list + std::string(testing::kBackOfficePath),
      "https://" + off_list + "\\@mms.pinduoduo.com" + std::string(testing::kBackOfficePath),
  };
  for (const std::string& address : disguised) {
    EXPECT_FALSE(login_navigation_allowed(address, domain::kPinduoduoDomains)) << address;
    (void)windows_.shell->navigate(kLabel, address);
    EXPECT_TRUE(stays_on(login, 1500ms)) << address;
  }
  for (const auto& request : windows_.pages.requests()) {
    EXPECT_NE(request.host, testing::kOffListHost);
    EXPECT_EQ(request.host.find("evil"), std::string::npos) << request.host;
  }
}

}  // namespace
}  // namespace lumora::stores
