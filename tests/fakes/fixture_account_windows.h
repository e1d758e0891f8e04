// Platform-account windows on the fixture page server: a headless Chromium
// shell whose account browsers reach the platform hosts on the loopback
// server, and windows created the way account windows are (a private
// profile folder per account from account_profile_dir, the three
// background-page switches).
//
//   FixtureAccountWindows windows;
//   windows.open("platform-login-a1", "a1", FixturePageServer::url(host, kBackOfficePath));
//   windows.wait_loaded("platform-login-a1");
//
// Thread-safety: as ChromiumShell; the members are set up in the
// constructor and read afterwards.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "fakes/fixture_page_server.h"
#include "shell/browser_process.h"
#include "shell/chromium_shell.h"
#include "stores/account_windows.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::testing {

class FixtureAccountWindows {
 public:
  FixtureAccountWindows() {
    shell::ChromiumShellOptions options = shell::ChromiumShellOptions::from_config();
    options.headless = std::getenv("LUMORA_SHELL_TEST_HEADFUL") == nullptr;
    options.account_browser_switches = pages.browser_switches();
    shell = std::make_unique<shell::ChromiumShell>(options);
  }
  ~FixtureAccountWindows() { shell.reset(); }

  // The account's profile folder under the temporary home.
  std::filesystem::path profile_dir(std::string_view profile_id) const {
    return stores::account_profile_dir(home.path(), profile_id).value_or(home / "bad-profile-id");
  }

  // The window's spec: the account's profile folder, hidden.
  shell::WindowOptions spec(std::string label, std::string profile, std::string url) const {
    shell::WindowOptions spec;
    spec.label = std::move(label);
    spec.url = std::move(url);
    spec.visible = false;
    spec.profile_dir = profile_dir(profile);
    spec.browser_switches.assign(std::begin(shell::kBackgroundPageSwitches), std::end(shell::kBackgroundPageSwitches));
    return spec;
  }

  // Serves tests/fixtures/pages/<file> at `path`; fails the test when the
  // file is missing or empty.
  void serve_fixture_file(std::string_view file, std::string path) {
    const auto source = std::filesystem::path(LUMORA_TEST_DATA_DIR) / "fixtures" / "pages" / std::string(file);
    std::string body = read_bytes(source);
    ASSERT_FALSE(body.empty()) << source;
    pages.set_page(std::move(path), FixturePage{.body = std::move(body)});
  }

  // Opens the window; fails the test when it cannot.
  void open(std::string label, std::string profile, std::string url,
            shell::NavigationHandler handler = nullptr) {
    auto window = spec(std::move(label), std::move(profile), std::move(url));
    window.navigation_handler = std::move(handler);
    auto created = shell->create(window);
    ASSERT_TRUE(created) << created.error();
  }

  // Waits until the page at `url_prefix` (its committed address starts
  // with it) reached the wanted ready state ("complete" or "interactive";
  // "loading" waits only for the address).
  bool wait_page(std::string_view label, std::string_view url_prefix, std::string_view state = "complete",
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto address = shell->current_url(label);
      if (address && address->starts_with(url_prefix)) {
        if (state == "loading") return true;
        auto ready = shell->evaluate(label, "document.readyState", std::chrono::seconds(2));
        if (ready && ready->is_string() && (ready->as_string() == state || ready->as_string() == "complete"))
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  TempDir home;
  FixturePageServer pages;
  std::unique_ptr<shell::ChromiumShell> shell;
};

}  // namespace lumora::testing
