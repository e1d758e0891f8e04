// Windows as the desktop sees them, on a real Chromium: the application
// window the browser starts with (taken over, not doubled), the window state
// as the browser reports it through maximise, restore, minimise and back,
// and a minimum size that a smaller size is set back to.
#include <gtest/gtest.h>

#include <algorithm>

#include "cdp/connection.h"
#include "cdp/websocket_transport.h"
#include "common/json/text_reader.h"
#include "shell_fixture.h"

namespace lumora::shell {
namespace {

using namespace std::chrono_literals;
using json::Value;
using testing_support::ShellTest;

TEST(AppWindowSwitches, OnlyAnApplicationWindowReplacesTheEmptyStart) {
  for (bool app : {false, true}) {
    SCOPED_TRACE(app);
    BrowserLaunch launch;
    launch.profile_dir = "/tmp/profile";
    if (app) launch.extra_switches = {"--app=data:text/html,<title>Lumora</title>", "--class=Lumora"};
    auto arguments = browser_arguments(launch, false);
    ASSERT_TRUE(arguments) << arguments.error();
    EXPECT_EQ(std::ranges::count(*arguments, "--no-startup-window"), app ? 0 : 1);
  }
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
