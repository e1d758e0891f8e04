// The login windows' navigation policy applied by a real window: refused
// addresses leave the window where it was.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "domain/platform_hosts.h"
#include "fakes/fixture_account_windows.h"
#include "stores/account_windows.h"
#include "stores/login_strategy.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FixturePageServer;
using lumora::testing::kBackOfficePath;

// Sends a real window through a list of addresses and checks after each one whether the window
// moved or stayed. The window opens blank and is first brought to the merchant host's page, a
// known place to stay on; the cases then run in order on that one window. A refused case is
// therefore measured against the page the previous case left showing.
TEST(SessionWindowPolicyTest, WindowStaysOnItsPlatformsHttpsPages) {
  lumora::testing::FixtureAccountWindows windows;
  auto domains = stores::platform_login_strategy("meituan").allowed_domains;
  windows.open("platform-login-m1", "m1", "about:blank",
               [domains](std::string_view url) { return stores::login_navigation_allowed(url, domains); });
  const std::string start = FixturePageServer::url(domain::kMeituanMerchantHost, kBackOfficePath);
  ASSERT_TRUE(windows.shell->navigate("platform-login-m1", start));
  ASSERT_TRUE(windows.wait_page("platform-login-m1", start));

  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {FixturePageServer::url(lumora::testing::kOffListHost, kBackOfficePath), false},
      {"http://" + std::string(domain::kMeituanMerchantHost) + std::string(kBackOfficePath), false},
      {FixturePageServer::url(domain::kMeituanPharmacyHost, kBackOfficePath), true},  // a subdomain
      {"about:blank", true},
      {start, true},
  };
  for (const auto& c : cases) {
    const std::string before = windows.shell->current_url("platform-login-m1").value_or("");
    // The call succeeds for a refused address too, so a refusal shows only in the address the
    // window keeps.
    ASSERT_TRUE(windows.shell->navigate("platform-login-m1", c.url)) << c.url;
    if (c.allowed) {
      EXPECT_TRUE(windows.wait_page("platform-login-m1", c.url)) << c.url;
    } else {
      std::this_thread::sleep_for(1500ms);  // time enough to have left, had it been let
      EXPECT_EQ(windows.shell->current_url("platform-login-m1").value_or(""), before) << c.url;
    }
  }
  // An unchanged address does not show that nothing was fetched, so the server's request list must
  // hold no request for the off-list host.
  for (const auto& request : windows.pages.requests()) EXPECT_NE(request.host, lumora::testing::kOffListHost);
}

}  // namespace
}  // namespace lumora::sessions
