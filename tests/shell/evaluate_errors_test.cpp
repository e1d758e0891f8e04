// What a failed page script evaluation tells its caller: whether the script
// never reached the page, ran and threw, gave no answer in time, or lost its
// page while the caller waited (the last three may have had effects).
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "shell_fixture.h"

namespace lumora::shell {
namespace {

using namespace std::chrono_literals;
using testing_support::ShellTest;

// Keeps the page's only thread busy for `ms` milliseconds, then answers.
std::string spin_script(int ms) {
  return "(() => { const t = Date.now(); while (Date.now() - t < " + std::to_string(ms) + ") {} return 'ended'; })()";
}

// The same, first telling the test through a synchronous request that it has
// started: the request is answered before the page's thread is taken.
std::string announced_spin_script(int ms) {
  return "(() => { const x = new XMLHttpRequest(); x.open('GET', '/spinning', false); x.send(); return " +
         spin_script(ms) + "; })()";
}

TEST_F(ShellTest, AFailedEvaluationSaysWhetherTheScriptMayHaveRun) {
  ASSERT_TRUE(shell->create(spec("page", "profile", "http://fixture.localhost/a.html")));
  ASSERT_TRUE(wait_title("page", "a"));
  struct Case {
    const char* label;
    std::string script;
    std::chrono::seconds timeout;
    EvaluateErrorKind kind;
    const char* text_part;
  };
  const Case cases[] = {
      {"nowhere", "1", 2s, EvaluateErrorKind::kNotStarted, "no window labelled nowhere"},
      {"page", "throw new Error('boom')", 2s, EvaluateErrorKind::kThrew, "Error: boom"},
      {"page", "throw 'a plain text'", 2s, EvaluateErrorKind::kThrew, "a plain text"},
      {"page", "window.__ran = true; undefinedFunction()", 2s, EvaluateErrorKind::kThrew, "undefinedFunction"},
      {"page", spin_script(2500), 1s, EvaluateErrorKind::kTimedOut, "no answer within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto result = shell->evaluate(c.label, c.script, c.timeout);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_NE(result.error().text.find(c.text_part), std::string::npos) << result.error().text;
    EXPECT_EQ(result.error().may_have_run(), c.kind != EvaluateErrorKind::kNotStarted);
  }
  // A thrown script ran up to its throw; null and undefined are still values.
  auto ran = shell->evaluate("page", "window.__ran", 5s);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(*ran, json::Value(true));
  EXPECT_EQ(shell->evaluate("page", "undefined", 2s).value_or(json::Value(1)), json::Value());
}

TEST_F(ShellTest, AWaitEndsWhenItsPageGoesAway) {
  struct Case {
    const char* name;
    std::function<void(ChromiumShell&)> take_away;
  };
  const Case cases[] = {
      {"the window closes", [](ChromiumShell& shell) { (void)shell.close("busy"); }},
      {"the page navigates to another site",
       [](ChromiumShell& shell) { (void)shell.navigate("busy", "http://other.localhost/probe.html"); }},
      {"the browser ends", [&](ChromiumShell& shell) { (void)shell.close_profile(home / "busy-profile"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> spinning;
    auto spinning_seen = spinning.get_future();
    WindowOptions busy = spec("busy", "busy-profile", "http://fixture.localhost/a.html");
    busy.request_routes.insert(busy.request_routes.begin(),
                               {"http://fixture.localhost/spinning", "",
                                [&spinning, told = std::make_shared<std::once_flag>()](
                                    const InterceptedRequest&) -> RequestDecision {
                                  std::call_once(*told, [&spinning] { spinning.set_value(); });
                                  return Fulfil{200, {{"Content-Type", "text/plain"}}, "ok"};
                                }});
    ASSERT_TRUE(shell->create(busy));
    ASSERT_TRUE(wait_title("busy", "a"));
    auto started = std::chrono::steady_clock::now();
    auto waiting =
        std::async(std::launch::async, [&] { return shell->evaluate("busy", announced_spin_script(6000), 20s); });
    ASSERT_EQ(spinning_seen.wait_for(5s), std::future_status::ready) << "the script never started";
    c.take_away(*shell);
    auto result = waiting.get();
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result) << json::to_text(*result);
    EXPECT_EQ(result.error().kind, EvaluateErrorKind::kPageGone) << result.error().text;
    EXPECT_LT(waited, 5500ms);  // released by the page's end, not by the script's
    (void)shell->close("busy");
    (void)shell->close_profile(home / "busy-profile");
  }
}

}  // namespace
}  // namespace lumora::shell
