// The loopback page server as an account browser sees it: real platform
// host names over https, answered on 127.0.0.1.
#include <gtest/gtest.h>

#include "fakes/fixture_account_windows.h"
#include "sessions/platform_hosts.h"

namespace lumora::testing {
namespace {

TEST(FixturePageServerTest, AccountBrowserLoadsPlatformHostsOverHttps) {
  FixtureAccountWindows windows;
  for (std::string_view host : {sessions::kPinduoduoMerchantHost, kOffListHost}) {
    const std::string label = "w-" + std::string(host.substr(0, 3));
    const std::string url = FixturePageServer::url(host, std::string(kBackOfficePath) + "?q=1");
    windows.open(label, label, url);
    ASSERT_TRUE(windows.wait_page(label, url)) << host;
    auto title = windows.shell->evaluate(label, "location.protocol + ' ' + document.title", std::chrono::seconds(2));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->as_string(), "https: 店铺经营概况");
  }
  bool seen = false;
  for (const auto& request : windows.pages.requests()) {
    if (request.host == sessions::kPinduoduoMerchantHost && request.target == std::string(kBackOfficePath) + "?q=1")
      seen = true;
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace lumora::testing
