// Running scripts in platform pages: values, texts of JSON, and the four
// ways a run fails.
#include "shell/page_script.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fake_window_shell.h"
#include "fakes/fixture_account_windows.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FixtureAccountWindows;
using lumora::testing::FixturePageServer;

// The result is dereferenced unchecked, so pass only text that is valid JSON. Comparing parsed
// values instead of text keeps spacing out of the comparison.
json::Value parsed(std::string_view text) { return *json::from_text<json::Value>(text); }

TEST(PageScriptTest, ValuesAndJsonTextsComeBackAsValues) {
  FixtureAccountWindows windows;
  const std::string url = FixturePageServer::url(domain::kPinduoduoMerchantHost, lumora::testing::kBackOfficePath);
  windows.open("page", "page", url);
  // The page must have loaded before the first script is run, or the cases below would test a page
  // that is still on its way.
  ASSERT_TRUE(windows.wait_page("page", url));

  struct Case {
    std::string script;
    std::string value;  // JSON text of the expected value; empty: an error
    std::string error_prefix;
  };
  // A string result is parsed as JSON once. The script value "once", quotes included, therefore
  // becomes the plain string once; a second parse would fail, since that word without quotes is
  // not JSON. An undefined value and a thrown error both count as success with null, while an
  // empty string is an error like other text that does not parse.
  const Case cases[] = {
      {"(() => ({ready: true}))()", R"({"ready":true})", ""},
      {"(() => JSON.stringify({ready: true}))()", R"({"ready":true})", ""},
      {"[1, 'a']", R"([1,"a"])", ""},
      {"'[1,\"a\"]'", R"([1,"a"])", ""},
      {"42", "42", ""},
      {"'\"once\"'", R"("once")", ""},  // parsed only once more
      {"undefined", "null", ""},
      {"(() => { throw new Error('boom'); })()", "null", ""},
      {"'not json'", "", "页面探针内容无效: "},
      {"''", "", "页面探针内容无效: "},
  };
  for (const auto& c : cases) {
    auto result = shell::run_page_script(*windows.shell, "page", c.script, 2s);
    // Emptiness marks an error case; a script that yields null is listed with the text null, so
    // the two cannot be confused.
    if (c.value.empty()) {
      ASSERT_FALSE(result) << c.script;
      EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
      EXPECT_GT(result.error().size(), c.error_prefix.size()) << "the parser's message follows";
    } else {
      ASSERT_TRUE(result) << c.script << ": " << result.error();
      EXPECT_EQ(*result, parsed(c.value)) << c.script;
    }
  }
}

TEST(PageScriptTest, ScriptThatRunsLongerTimesOutAndItsLateValueIsDropped) {
  FixtureAccountWindows windows;
  const std::string url = FixturePageServer::url(domain::kPinduoduoMerchantHost, lumora::testing::kBackOfficePath);
  windows.open("page", "page", url);
  ASSERT_TRUE(windows.wait_page("page", url));

  const auto started = std::chrono::steady_clock::now();
  // The script keeps the page busy for 2500 ms against a limit of 1 s, so its value can only come
  // into being after the caller has given up.
  auto late = shell::run_page_script(*windows.shell, "page",
                              "(() => { const end = Date.now() + 2500; while (Date.now() < end) {} "
                              "return {late: true}; })()",
                              1s);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "平台页面适配器等待结果超时");
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 2500ms);  // did not wait for the script
  // The next call gets its own value, not the late one.
  auto next = shell::run_page_script(*windows.shell, "page", "({next: true})", 5s);
  // The first script may still block the page for about 1.5 s, and this one has to wait behind it;
  // the 5 s limit leaves room for that.
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, parsed(R"({"next":true})"));
}

TEST(PageScriptErrorsTest, ShellFailuresBecomeTheRunnersTexts) {
  using shell::EvaluateErrorKind;
  struct Case {
    EvaluateErrorKind kind;
    std::string text;  // empty: the script's value is null
  };
  // Only a run that never started carries the shell's own message. A timeout and a vanished page
  // share one text, and a throw is no failure at all but a null value.
  const Case cases[] = {
      {EvaluateErrorKind::kNotStarted, "无法执行平台页面适配器: window closed"},
      {EvaluateErrorKind::kTimedOut, "平台页面适配器等待结果超时"},
      {EvaluateErrorKind::kPageGone, "平台页面适配器等待结果超时"},
      {EvaluateErrorKind::kThrew, ""},
  };
  for (const auto& c : cases) {
    shell::FakeWindowShell fake;
    ASSERT_TRUE(fake.create({.label = "page", .url = "https://mms.pinduoduo.com/"}));
    fake.set_evaluator([&](std::string_view, std::string_view) -> shell::EvaluateResult {
      return std::unexpected(shell::EvaluateError{c.kind, "window closed"});
    });
    auto result = shell::run_page_script(fake, "page", "1", 2s);
    if (c.text.empty()) {
      ASSERT_TRUE(result);
      EXPECT_TRUE(result->is_null());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.text);
    }
  }
  shell::FakeWindowShell empty;
  // No window was created here, so the error comes from the fake itself; only the prefix is
  // checked because the rest is the fake's wording.
  auto missing = shell::run_page_script(empty, "nowhere", "1", 2s);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("无法执行平台页面适配器: ")) << missing.error();
}

}  // namespace
}  // namespace lumora::sessions
