// A window shell on a real Chromium (headless; headful on the current
// display when LUMORA_SHELL_TEST_HEADFUL is set) with fresh profiles in a
// temporary folder, and a small fixture site served from memory through
// request interception (no network): http://fixture.localhost/… and
// http://other.localhost/….
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/json/writer.h"
#include "shell/chromium_shell.h"
#include "support/temp_dir.h"

namespace lumora::json {
// Failure messages show values as JSON text.
inline void PrintTo(const Value& value, std::ostream* out) { *out << to_text(value); }
}  // namespace lumora::json

namespace lumora::shell {
// Failure messages show an evaluation's error by its text.
inline std::ostream& operator<<(std::ostream& out, const EvaluateError& error) { return out << error.text; }
}  // namespace lumora::shell

namespace lumora::shell::testing_support {

using namespace std::chrono_literals;

inline const std::map<std::string, std::string>& fixture_pages() {
  static const std::map<std::string, std::string> pages = {
      {"http://fixture.localhost/a.html", "<!doctype html><title>a</title><p>page a</p>"},
      {"http://fixture.localhost/b.html", "<!doctype html><title>b</title><p>page b</p>"},
      {"http://fixture.localhost/forbidden.html", "<!doctype html><title>forbidden</title>"},
      {"http://fixture.localhost/framed.html",
       "<!doctype html><title>framed</title><iframe src=\"/forbidden.html\"></iframe>"},
      {"http://fixture.localhost/early.html",
       "<!doctype html><script>document.title = 'early:' + String(window.__early)</script>"},
      {"http://fixture.localhost/alert.html",
       "<!doctype html><script>alert('on load'); document.title = 'after alert'</script>"},
      {"http://fixture.localhost/probe.html", "<!doctype html><title>probe</title><script>__probe('one')</script>"},
      {"http://other.localhost/probe.html", "<!doctype html><title>probe</title><script>__probe('two')</script>"},
  };
  return pages;
}

inline RequestDecision serve_fixture(const InterceptedRequest& request) {
  std::string address = request.url.substr(0, request.url.find_first_of("?#"));
  if (address == "http://fixture.localhost/bytes.bin") {
    return Fulfil{200, {{"Content-Type", "application/octet-stream"}, {"X-Fixture", "yes"}},
                  std::string("\0\1\2\xff\xfe", 5)};
  }
  auto found = fixture_pages().find(address);
  if (found == fixture_pages().end()) return Fulfil{404, {{"Content-Type", "text/plain"}}, "not found"};
  return Fulfil{200, {{"Content-Type", "text/html; charset=utf-8"}}, found->second};
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChromiumShellOptions options = ChromiumShellOptions::from_config();
    options.headless = std::getenv("LUMORA_SHELL_TEST_HEADFUL") == nullptr;
    shell = std::make_unique<ChromiumShell>(options, events());
  }
  void TearDown() override { shell.reset(); }

  // Hooks for the events a test wants to see; set before SetUp runs.
  virtual ShellEvents events() { return {}; }

  WindowOptions spec(std::string label, std::string profile, std::string url, bool visible = false) {
    WindowOptions spec;
    spec.label = std::move(label);
    spec.url = std::move(url);
    spec.visible = visible;
    spec.profile_dir = home / profile;
    spec.browser_switches.assign(std::begin(kBackgroundPageSwitches), std::end(kBackgroundPageSwitches));
    spec.request_routes.push_back({"http://fixture.localhost/*", "", serve_fixture});
    spec.request_routes.push_back({"http://other.localhost/*", "", serve_fixture});
    return spec;
  }

  // Evaluates until the script gives something other than null.
  json::Value wait_value(std::string_view label, std::string_view script,
                         std::chrono::milliseconds limit = 15000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto value = shell->evaluate(label, script, std::chrono::seconds(2));
      if (value && !value->is_null()) return *value;
      if (std::chrono::steady_clock::now() >= deadline) return json::Value();
      std::this_thread::sleep_for(20ms);
    }
  }

  // Waits until the page's document title is `title`.
  bool wait_title(std::string_view label, std::string_view title, std::chrono::milliseconds limit = 15000ms) {
    std::string script = "document.readyState === 'complete' && document.title === '" + std::string(title) +
                         "' ? true : null";
    return wait_value(label, script, limit) == json::Value(true);
  }

  testing::TempDir home;
  std::unique_ptr<ChromiumShell> shell;
};

}  // namespace lumora::shell::testing_support
