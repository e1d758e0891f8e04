// The in-memory shell that callers' tests use: it behaves like the real one
// where callers look (labels, addresses under the navigation policy, shown
// state, injected failures) and keeps a journal of the calls.
#include "fakes/fake_window_shell.h"

#include <gtest/gtest.h>

namespace lumora::shell {
namespace {

using namespace std::chrono_literals;

// Walks one window of the in-memory shell through its life, from creation through navigation,
// script evaluation and an injected failure to its closing. Each step depends on the state the
// earlier ones left, and the journal compared at the end covers the whole sequence, so adding or
// moving a call changes that list.
TEST(FakeWindowShellTest, BehavesLikeTheShellWhereCallersLook) {
  FakeWindowShell shell;
  WindowOptions spec;
  spec.label = "platform-login-a";
  spec.url = "https://shop.example/login";
  spec.visible = false;
  spec.navigation_handler = [](std::string_view url) { return url.starts_with("https://shop.example/"); };
  ASSERT_TRUE(shell.create(spec));
  // A label in use is refused, yet the attempt still enters the journal.
  EXPECT_FALSE(shell.create(spec));
  EXPECT_FALSE(shell.is_visible("platform-login-a"));

  ASSERT_TRUE(shell.navigate("platform-login-a", "https://elsewhere.example/"));  // refused, still done
  EXPECT_EQ(shell.current_url("platform-login-a").value_or(""), "https://shop.example/login");
  ASSERT_TRUE(shell.show("platform-login-a"));
  EXPECT_TRUE(shell.is_visible("platform-login-a"));

  // The evaluator stands in for the page and is given no timeout, so a hang is reported at once
  // instead of being waited for.
  shell.set_evaluator([](std::string_view, std::string_view script) -> EvaluateResult {
    if (script == "hang") return std::unexpected(EvaluateError{EvaluateErrorKind::kTimedOut, "no answer"});
    return json::Value::object({{"ok", true}});
  });
  EXPECT_EQ(*shell.evaluate("platform-login-a", "read()", 2s), json::Value::object({{"ok", true}}));
  EXPECT_EQ(shell.evaluate("platform-login-a", "hang", 2s).error().kind, EvaluateErrorKind::kTimedOut);

  shell.fail_operation("hide", "cannot hide");
  auto hidden = shell.hide("platform-login-a");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "cannot hide");
  EXPECT_TRUE(shell.is_visible("platform-login-a"));
  // An injected failure lasts until it is replaced; an empty message lifts it.
  shell.fail_operation("hide", "");
  ASSERT_TRUE(shell.hide("platform-login-a"));

  ASSERT_TRUE(shell.close("platform-login-a"));
  EXPECT_FALSE(shell.contains("platform-login-a"));
  auto closed = shell.evaluate("platform-login-a", "x", 2s);
  // The evaluator would have answered "x" with a value, so this error shows that a closed label
  // never reaches it.
  EXPECT_EQ(closed.error().kind, EvaluateErrorKind::kNotStarted);
  EXPECT_EQ(closed.error().text, "no window labelled platform-login-a");
  // Failed calls are listed like successful ones, while is_visible, contains and the set-up calls
  // leave no entry.
  EXPECT_EQ(shell.journal(),
            (std::vector<std::string>{"create platform-login-a https://shop.example/login",
                                      "create platform-login-a https://shop.example/login",
                                      "navigate platform-login-a https://elsewhere.example/",
                                      "current_url platform-login-a", "show platform-login-a",
                                      "evaluate platform-login-a read()", "evaluate platform-login-a hang",
                                      "hide platform-login-a", "hide platform-login-a", "close platform-login-a",
                                      "evaluate platform-login-a x"}));
}

}  // namespace
}  // namespace lumora::shell
