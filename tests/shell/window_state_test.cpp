// Windows as the desktop sees them, on a real Chromium: the application
// window the browser starts with (taken over, not doubled), the window state
// as the browser reports it through maximise, restore, minimise and back,
// and a minimum size that a smaller size is set back to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "cdp/connection.h"
#include "cdp/websocket_transport.h"
#include "common/json/text_reader.h"
#include "shell_fixture.h"
#include "support/virtual_display.h"
#include "support/window_properties.h"

namespace lumora::shell {
namespace {

using namespace std::chrono_literals;
using json::Value;
using testing_support::ShellTest;

TEST(AppWindowSwitches, OnlyAnApplicationOrNamedWindowReplacesTheEmptyStart) {
  struct Case {
    std::vector<std::string> extra;
    bool empty_start;
    bool blank_page;  // the browser starts its window on about:blank
  };
  const Case cases[] = {
      {{}, true, false},
      {{"--app=data:text/html,<title>Lumora</title>", "--class=Lumora"}, false, false},
      {{"--window-name=店铺甲 · 登录", "--window-size=1120,760"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.empty() ? "none" : c.extra.front());
    BrowserLaunch launch;
    launch.profile_dir = "/tmp/profile";
    launch.extra_switches = c.extra;
    auto arguments = browser_arguments(launch, false);
    ASSERT_TRUE(arguments) << arguments.error();
    EXPECT_EQ(std::ranges::count(*arguments, "--no-startup-window"), c.empty_start ? 1 : 0);
    EXPECT_EQ(arguments->back() == "about:blank", c.blank_page);
  }
}

// The names of the top-level windows on `display` (WM_NAME), one a line.
std::string window_names(const std::string& display) {
  std::string names;
  const std::regex name(R"re(WM_NAME\([A-Z0-9_]+\) = "([^"]*)")re");
  for (const auto& property : lumora::testing::top_level_window_property(display, "WM_NAME")) {
    std::smatch value;
    if (std::regex_search(property, value, name)) names += std::string(value[1]) + "\n";
  }
  return names;
}

// Two stores of one platform open their login windows on the same site: the
// window list tells them apart by the store, whatever the page calls itself.
TEST(NamedWindowTest, AVisibleWindowThatStartsItsBrowserCarriesItsTitle) {
  lumora::testing::VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb did not start";
  const char* previous = std::getenv("DISPLAY");
  const std::string kept = previous ? previous : "";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  {
    lumora::testing::TempDir home;
    ChromiumShellOptions options = ChromiumShellOptions::from_config();
    options.headless = false;
    ChromiumShell shell(options, {});
    for (const char* store : {"店铺甲", "店铺乙"}) {
      WindowOptions login;
      login.label = store;
      login.title = std::string(store) + " · 登录";
      login.url = "http://fixture.localhost/a.html";  // titled "a"
      login.visible = true;
      login.centred = true;
      login.profile_dir = home / store;
      login.browser_switches.assign(std::begin(kBackgroundPageSwitches), std::end(kBackgroundPageSwitches));
      login.request_routes.push_back({"http://fixture.localhost/*", "", testing_support::serve_fixture});
      ASSERT_TRUE(shell.create(login)) << store;
    }
    std::string names;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      names = window_names(display.name());
      if (names.find("店铺甲 · 登录\n") != std::string::npos && names.find("店铺乙 · 登录\n") != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(names.find("店铺甲 · 登录\n"), std::string::npos) << names;
    EXPECT_NE(names.find("店铺乙 · 登录\n"), std::string::npos) << names;
    // The page itself keeps its own title, which the platform's scripts read.
    EXPECT_EQ(*shell.evaluate("店铺甲", "document.title", 2s), Value("a"));
  }
  if (previous) ::setenv("DISPLAY", kept.c_str(), 1);
  else ::unsetenv("DISPLAY");
}

class WindowStateTest : public ShellTest {
 protected:
  // A second DevTools client of the profile's browser: it plays the user
  // and sees every page the browser has.
  std::unique_ptr<cdp::Connection> observe(const std::string& profile) {
    auto address = shell->debugging_address(home / profile);
    if (!address) {
      ADD_FAILURE() << address.error();
      return nullptr;
    }
    auto transport = cdp::connect_websocket(address->websocket_url(), 5s);
    if (!transport) {
      ADD_FAILURE() << transport.error();
      return nullptr;
    }
    return std::make_unique<cdp::Connection>(std::move(*transport));
  }

  static std::vector<std::string> page_addresses(cdp::Connection& connection) {
    std::vector<std::string> addresses;
    auto targets = connection.call("Target.getTargets");
    if (!targets) return {targets.error()};
    for (const auto& target : targets->find("targetInfos")->as_array()) {
      if (target.find("type")->as_string() == "page") addresses.push_back(target.find("url")->as_string());
    }
    return addresses;
  }

  static Status set_size(cdp::Connection& connection, int width, int height) {
    auto targets = LUMORA_TRY(connection.call("Target.getTargets"));
    for (const auto& target : targets.find("targetInfos")->as_array()) {
      if (target.find("type")->as_string() != "page") continue;
      auto window = LUMORA_TRY(
          connection.call("Browser.getWindowForTarget", Value::object({{"targetId", target.find("targetId")->as_string()}})));
      LUMORA_TRY(connection.call(
          "Browser.setWindowBounds",
          Value::object({{"windowId", *window.find("windowId")}, {"bounds", Value::object({{"width", width}, {"height", height}})}})));
      return {};
    }
    return fail("no page");
  }

  WindowOptions app_spec(bool visible) {
    WindowOptions app = spec("main", "profile", "http://fixture.localhost/a.html", visible);
    app.title = "Lumora";
    app.app_window = true;
    app.width = 1280;
    app.height = 820;
    app.min_width = 1000;
    app.min_height = 560;
    app.debugging_port = true;
    return app;
  }
};

TEST_F(WindowStateTest, TheApplicationWindowIsTakenOverNotDoubled) {
  ASSERT_TRUE(shell->create(app_spec(false)));
  ASSERT_TRUE(wait_title("main", "a"));
  auto observer = observe("profile");
  ASSERT_TRUE(observer);
  EXPECT_EQ(page_addresses(*observer), (std::vector<std::string>{"http://fixture.localhost/a.html"}));
  // Hidden: off screen at its own size; shown: on screen, same size.
  EXPECT_EQ(*shell->evaluate("main", "[outerWidth, outerHeight, screenX < -10000]", 2s),
            *json::parse("[1280, 820, true]"));
  ASSERT_TRUE(shell->show("main"));
  EXPECT_EQ(*shell->evaluate("main", "[outerWidth, outerHeight, screenX > -10000]", 2s),
            *json::parse("[1280, 820, true]"));

  // A second window of the running browser is an ordinary one.
  WindowOptions second = app_spec(false);
  second.label = "second";
  second.url = "http://fixture.localhost/b.html";
  ASSERT_TRUE(shell->create(second));
  ASSERT_TRUE(wait_title("second", "b"));
  auto pages = page_addresses(*observer);
  std::ranges::sort(pages);
  EXPECT_EQ(pages, (std::vector<std::string>{"http://fixture.localhost/a.html", "http://fixture.localhost/b.html"}));
}

TEST_F(WindowStateTest, TheApplicationWindowStartsOnItsTitleAsText) {
  WindowOptions app = app_spec(false);
  app.url.clear();  // stays on the page it started with
  app.title = "灵 </title><i>\"x\"</i> &lt; 'y' 100%";
  ASSERT_TRUE(shell->create(app));
  // The browser may still be on its first blank page when the shell takes the window over.
  EXPECT_EQ(wait_value("main", "location.protocol === 'data:' && document.readyState === 'complete' ? "
                               "[document.title, document.body.children.length] : null"),
            Value(json::Array{Value(app.title), Value(0)}));
}

TEST_F(WindowStateTest, TheStateIsTheBrowsersAndUnminimiseGoesBackToIt) {
  ASSERT_TRUE(shell->create(spec("page", "profile", "http://fixture.localhost/a.html", true)));
  using Step = Status (WindowShell::*)(std::string_view);
  struct Case {
    const char* name;
    Step step;
    WindowState expected;
  };
  const Case cases[] = {
      {"maximise", &WindowShell::maximise, WindowState::kMaximised},
      {"restore", &WindowShell::restore, WindowState::kNormal},
      {"restore again", &WindowShell::restore, WindowState::kNormal},
      {"minimise", &WindowShell::minimise, WindowState::kMinimised},
      {"unminimise", &WindowShell::unminimise, WindowState::kNormal},
      {"maximise", &WindowShell::maximise, WindowState::kMaximised},
      {"unminimise a maximised window", &WindowShell::unminimise, WindowState::kMaximised},
      {"minimise", &WindowShell::minimise, WindowState::kMinimised},
      {"unminimise", &WindowShell::unminimise, WindowState::kMaximised},
      {"restore", &WindowShell::restore, WindowState::kNormal},
  };
  EXPECT_EQ(shell->window_state("page").value_or(WindowState::kFullscreen), WindowState::kNormal);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = (shell.get()->*c.step)("page");
    ASSERT_TRUE(done) << done.error();
    auto state = shell->window_state("page");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, c.expected);
  }
  auto unknown = shell->window_state("other");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no window labelled other");
}

TEST_F(WindowStateTest, ASmallerSizeIsSetBack) {
  ASSERT_TRUE(shell->create(app_spec(true)));
  ASSERT_TRUE(wait_title("main", "a"));
  auto observer = observe("profile");
  ASSERT_TRUE(observer);
  struct Case {
    int width, height;
    const char* expected;
  };
  const Case cases[] = {
      {600, 400, "[1000, 560]"},   // both too small
      {1100, 300, "[1100, 560]"},  // only the height
      {900, 700, "[1000, 700]"},   // only the width
      {1200, 760, "[1200, 760]"},  // large enough: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ASSERT_TRUE(set_size(*observer, c.width, c.height));
    std::string script = std::string("JSON.stringify([outerWidth, outerHeight]) === '") +
                         json::to_text(*json::parse(c.expected)) + "' ? true : null";
    EXPECT_EQ(wait_value("main", script, 5s), Value(true))
        << json::to_text(*shell->evaluate("main", "[outerWidth, outerHeight]", 2s));
  }
  // A size large enough stays (no late set-back either).
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(*shell->evaluate("main", "[outerWidth, outerHeight]", 2s), *json::parse("[1200, 760]"));
}

}  // namespace
}  // namespace lumora::shell
