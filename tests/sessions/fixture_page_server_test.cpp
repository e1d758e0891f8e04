// The loopback page server as an account browser sees it: real platform
// host names over https, answered on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "domain/platform_hosts.h"
#include "fakes/fixture_account_windows.h"
#include "support/process_arguments.h"

namespace lumora::testing {
namespace {

// The arguments of a profile's main browser process (helpers carry --type).
std::vector<std::string> browser_arguments(const std::filesystem::path& profile) {
  // The match below is on the whole argument, so the path must be spelled as on the command line,
  // hence the canonical form. It also keeps profile a1 from matching a process that runs on a10.
  const std::string wanted = "--user-data-dir=" + std::filesystem::weakly_canonical(profile).string();
  for (auto& [pid, arguments] : running_processes()) {
    const bool ours = std::ranges::find(arguments, wanted) != arguments.end();
    const bool helper = std::ranges::any_of(arguments, [](const std::string& a) { return a.starts_with("--type="); });
    if (ours && !helper) return arguments;
  }
  // Empty means no main process was found. Callers assert on that first, because has() is false
  // for an empty list and a check that a switch is absent would then pass without proving
  // anything.
  return {};
}

bool has(const std::vector<std::string>& arguments, std::string_view prefix) {
  return std::ranges::any_of(arguments, [&](const std::string& a) { return a.starts_with(prefix); });
}

TEST(FixturePageServerTest, AccountBrowserLoadsPlatformHostsOverHttps) {
  FixtureAccountWindows windows;
  // Labels come from the first three characters of the host, so the two hosts must differ there
  // for each window to get a label of its own.
  for (std::string_view host : {domain::kPinduoduoMerchantHost, kOffListHost}) {
    const std::string label = "w-" + std::string(host.substr(0, 3));
    const std::string url = FixturePageServer::url(host, std::string(kBackOfficePath) + "?q=1");
    windows.open(label, label, url);
    ASSERT_TRUE(windows.wait_page(label, url)) << host;
    // Scheme and title come back in one string, so a single comparison shows both that the page
    // stayed on https and that the expected document loaded.
    auto title = windows.shell->evaluate(label, "location.protocol + ' ' + document.title", std::chrono::seconds(2));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->as_string(), "https: 店铺经营概况");
  }
  bool seen = false;
  // One matching entry is enough, so other requests in the log do no harm. The target is compared
  // with its query, which shows that "?q=1" reached the server intact.
  for (const auto& request : windows.pages.requests()) {
    if (request.host == domain::kPinduoduoMerchantHost && request.target == std::string(kBackOfficePath) + "?q=1")
      seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST(FixturePageServerTest, SwitchesReachAccountBrowsersOnly) {
  FixtureAccountWindows windows;
  windows.open("platform-login-a1", "a1", "about:blank");
  auto app = windows.spec("main", "main", "");
  app.app_window = true;
  app.browser_switches.clear();
  ASSERT_TRUE(windows.shell->create(app));

  const auto account = browser_arguments(windows.profile_dir("a1"));
  ASSERT_FALSE(account.empty());
  EXPECT_TRUE(has(account, "--host-resolver-rules=MAP "));
  EXPECT_TRUE(has(account, "--ignore-certificate-errors-spki-list="));
  // These are compared as whole arguments, unlike the prefix checks above, which leave the value
  // after the switch name open.
  for (const char* background : shell::kBackgroundPageSwitches) {
    EXPECT_NE(std::ranges::find(account, std::string(background)), account.end()) << background;
  }
  struct stat folder {};
  ASSERT_EQ(::stat(windows.profile_dir("a1").c_str(), &folder), 0);
  // The mask drops the file type bits that st_mode also carries. 0700 means the owner alone can
  // read, write or enter the profile folder.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  const auto main = browser_arguments(windows.profile_dir("main"));
  ASSERT_FALSE(main.empty());
  EXPECT_FALSE(has(main, "--host-resolver-rules"));
  EXPECT_FALSE(has(main, "--ignore-certificate-errors-spki-list"));
}

}  // namespace
}  // namespace lumora::testing
