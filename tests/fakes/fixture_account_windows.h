// Platform-account windows on the fixture page server: a headless Chromium
// shell whose account browsers reach the platform hosts on the loopback
// server, and windows created the way account windows are (a private
// profile folder per account, the three background-page switches).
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

  // The window's spec: profile "<home>/profiles/<profile>", hidden.
  shell::WindowSpec spec(std::string label, std::string profile, std::string url) const {
    shell::WindowSpec spec;
    spec.label = std::move(label);
    spec.url = std::move(url);
    spec.visible = false;
    spec.profile_dir = home / "profiles" / profile;
    spec.browser_switches.assign(std::begin(shell::kBackgroundPageSwitches), std::end(shell::kBackgroundPageSwitches));
    return spec;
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
