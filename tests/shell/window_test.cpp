// Windows of the Chromium shell: script evaluation with WebView2-style
// results and the caller's time-out, navigation and the current address,
// the shown state, labels, and scripting several windows at once.
#include <gtest/gtest.h>

#include <future>

#include "common/json/text_reader.h"
#include "shell_fixture.h"

namespace lumora::shell {
namespace {

using namespace std::chrono_literals;
using json::Value;
using testing_support::ShellTest;

TEST_F(ShellTest, EvaluationGivesTheCompletionValueAsJson) {
  ASSERT_TRUE(shell->create(spec("page", "profile", "http://fixture.localhost/a.html")));
  ASSERT_TRUE(wait_title("page", "a"));
  struct Case {
    const char* script;
    const char* expected_json;
  };
  // JSON.stringify gives a string, so its expected value is a JSON string holding the text
  // {"a":1}, not an object. Both undefined and null arrive as null, which wait_value takes as "not
  // yet".
  const Case cases[] = {
      {"1+1", "2"},
      {"undefined", "null"},
      {"null", "null"},
      {"(() => { return {a: [1, 'b', null], c: true}; })()", R"({"a":[1,"b",null],"c":true})"},
      {"JSON.stringify({a: 1})", R"("{\"a\":1}")"},
      {"Promise.resolve(3)", "{}"},  // not awaited
      {"document.title", R"("a")"},
      {"'中文'", R"("中文")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto value = shell->evaluate("page", c.script, 3s);
    ASSERT_TRUE(value) << value.error().text;
    EXPECT_EQ(*value, *json::parse(c.expected_json));
  }
}

TEST_F(ShellTest, ALongScriptTimesOutAndTheNextCallGetsItsOwnAnswer) {
  ASSERT_TRUE(shell->create(spec("page", "profile", "http://fixture.localhost/a.html")));
  ASSERT_TRUE(wait_title("page", "a"));
  auto started = std::chrono::steady_clock::now();
  // The loop keeps the page's script thread busy for 2500 ms, well past the 1 s limit, so the
  // time-out has to come from the caller's side.
  auto slow = shell->evaluate("page", "(() => { const t = Date.now(); while (Date.now() - t < 2500) {} return 'late'; })()",
                              1s);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, EvaluateErrorKind::kTimedOut);
  EXPECT_EQ(slow.error().text, "the page script gave no answer within 1 s");
  EXPECT_GE(waited, 1s);
  // The bound lies just under the script's 2500 ms, so an evaluate that returned only once the
  // loop ended would fail here.
  EXPECT_LT(waited, 2400ms);  // not held until the script ends
  // The late 'late' answer arrives while this call waits, and is dropped.
  auto next = shell->evaluate("page", "'next'", 5s);
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(*next, Value("next"));
}

TEST_F(ShellTest, NavigationIsFollowedByTheCurrentAddress) {
  ASSERT_TRUE(shell->create(spec("page", "profile", "http://fixture.localhost/a.html")));
  ASSERT_TRUE(wait_title("page", "a"));
  auto first = shell->current_url("page");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "http://fixture.localhost/a.html");

  // serve_fixture cuts the address at the first ? or #, so this loads page b, while current_url
  // must still report the query.
  ASSERT_TRUE(shell->navigate("page", "http://fixture.localhost/b.html?x=1"));
  // The old page is titled "a", so this wait cannot be met before the new document is in place.
  ASSERT_TRUE(wait_title("page", "b"));
  EXPECT_EQ(shell->current_url("page").value_or(""), "http://fixture.localhost/b.html?x=1");

  auto invalid = shell->navigate("page", "not an address");
  ASSERT_FALSE(invalid);
  EXPECT_NE(invalid.error().find("Page.navigate failed"), std::string::npos) << invalid.error();

  // A window whose first address is refused is not left behind.
  auto opened = shell->create(spec("bad", "profile", "not an address"));
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("cannot open not an address"), std::string::npos) << opened.error();
  EXPECT_FALSE(shell->contains("bad"));
  // Had the refused create kept its label, this one would fail as already open.
  EXPECT_TRUE(shell->create(spec("bad", "profile", "http://fixture.localhost/a.html")));
}

TEST_F(ShellTest, WindowsAreFoundByLabelAndKeepTheirShownState) {
  std::vector<std::pair<std::string, WindowCloseReason>> closed;
  ASSERT_TRUE(shell->create(spec("hidden", "profile", "http://fixture.localhost/a.html", false)));
  ASSERT_TRUE(shell->create(spec("shown", "profile", "http://fixture.localhost/b.html", true)));
  EXPECT_TRUE(shell->contains("hidden"));
  EXPECT_FALSE(shell->contains("other"));
  EXPECT_EQ(shell->labels(), (std::vector<std::string>{"hidden", "shown"}));

  auto again = shell->create(spec("hidden", "profile", "http://fixture.localhost/a.html"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window labelled hidden is already open");

  EXPECT_FALSE(shell->is_visible("hidden"));
  EXPECT_TRUE(shell->is_visible("shown"));
  // The member pointers are applied to shell.get() because unique_ptr has no ->* operator.
  for (auto step : {&WindowShell::show, &WindowShell::centre, &WindowShell::focus}) {
    auto done = (shell.get()->*step)("hidden");
    ASSERT_TRUE(done) << done.error();
  }
  EXPECT_TRUE(shell->is_visible("hidden"));
  // A hidden window is expected at or beyond -10000 on at least one axis, so the same script gives
  // true after show and false after hide.
  const char* on_screen = "window.screenX > -10000 && window.screenY > -10000";
  EXPECT_EQ(*shell->evaluate("hidden", on_screen, 2s), Value(true));
  ASSERT_TRUE(shell->hide("hidden"));
  EXPECT_FALSE(shell->is_visible("hidden"));
  EXPECT_EQ(*shell->evaluate("hidden", on_screen, 2s), Value(false));
  // A hidden page keeps running: its timers still fire.
  ASSERT_TRUE(shell->evaluate("hidden", "window.__ticks = 0; setInterval(() => window.__ticks++, 10); 0", 2s));
  // If the timers stopped, the count would stay below 5 and wait_value would return null after its
  // 15 s limit, failing the comparison.
  EXPECT_EQ(wait_value("hidden", "window.__ticks >= 5 ? true : null"), Value(true));

  // The second unminimise meets a maximised window, and centre follows it; both must still report
  // success. Being minimised on the way must not clear the shown state checked below.
  for (auto step : {&WindowShell::minimise, &WindowShell::unminimise, &WindowShell::maximise,
                    &WindowShell::unminimise, &WindowShell::centre}) {
    auto done = (shell.get()->*step)("shown");
    ASSERT_TRUE(done) << done.error();
  }
  EXPECT_TRUE(shell->is_visible("shown"));

  ASSERT_TRUE(shell->close("hidden"));
  EXPECT_FALSE(shell->contains("hidden"));
  EXPECT_FALSE(shell->is_visible("hidden"));
  auto gone = shell->evaluate("hidden", "1", 1s);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "no window labelled hidden");
  EXPECT_FALSE(shell->hide("hidden"));
  // The label is free again; the other window of the profile is untouched.
  ASSERT_TRUE(shell->create(spec("hidden", "profile", "http://fixture.localhost/b.html")));
  // The closed window showed page a, so the title "b" can only come from the new window under this
  // label.
  ASSERT_TRUE(wait_title("hidden", "b"));
  EXPECT_EQ(*shell->evaluate("shown", "document.title", 2s), Value("b"));
}

TEST_F(ShellTest, SeveralWindowsAreScriptedAtOnce) {
  ASSERT_TRUE(shell->create(spec("one", "profile", "http://fixture.localhost/a.html")));
  ASSERT_TRUE(shell->create(spec("two", "profile", "http://fixture.localhost/b.html")));
  ASSERT_TRUE(wait_title("one", "a"));
  ASSERT_TRUE(wait_title("two", "b"));
  // The index makes each answer distinct: window "one" at i = 7 must give "a:7". An answer that
  // went to the other window or to another call does not match and lowers the count from 40.
  auto run = [&](std::string label) {
    int correct = 0;
    for (int i = 0; i < 40; ++i) {
      auto value = shell->evaluate(label, "document.title + ':' + " + std::to_string(i), 3s);
      if (value && *value == Value(std::string(label == "one" ? "a" : "b") + ":" + std::to_string(i))) ++correct;
    }
    return correct;
  };
  // The async policy starts each run on its own thread; the default policy may defer a run until
  // get(), which would script the windows one after the other.
  auto one = std::async(std::launch::async, run, "one");
  auto two = std::async(std::launch::async, run, "two");
  EXPECT_EQ(one.get(), 40);
  EXPECT_EQ(two.get(), 40);
}

}  // namespace
}  // namespace lumora::shell
