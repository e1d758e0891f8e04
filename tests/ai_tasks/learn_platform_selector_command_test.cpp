/*
 * Drives the selector command from outside: the invoke program runs as a child process with a
 * temporary home, while a fake chat server runs in the test itself. SetUp() lets the program
 * create its home first. A test then points the stored settings at the fake server, either by
 * writing to the database or through the save_settings command, and calls invoke(). Results are
 * judged by exit code, standard output and standard error, and by the requests that reached the
 * server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "support/db_probe.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::ai_tasks {
namespace {

using testing::FakeAnswer;

// A home whose settings point the text AI at the fake service.
class LearnPlatformSelectorCommand : public ::testing::Test {
 protected:
  // Running the program without a command creates the home and with it the database that
  // use_source() updates, so this has to come before the tests touch the settings.
  void SetUp() override {
    auto created = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(created.exit_code, 0) << created.err;
  }

  // Writes straight to the settings row with id 1. SQLite reports no error for an UPDATE that
  // matches nothing, so that row must already exist. No key is written here, and the DeepSeek
  // failure row depends on that.
  void use_source(std::string_view provider) {
    auto connection = testing::open_file(home_ / "data" / "app.lumora.workstation" / "kestrelon.sqlite3");
    testing::exec_statement(connection, "UPDATE settings SET ai_provider = ?1, ai_base_url = ?2, ai_model = ?3 WHERE id = 1",
                            {db::SqlValue(std::string(provider)), db::SqlValue(server_.base_url("/v1")),
                             db::SqlValue(std::string("qwen2.5"))});
  }

  testing::ProcessResult invoke(std::string_view arguments) {
    return testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "learn_platform_selector", std::string(arguments)});
  }

  testing::TempDir home_;
  testing::FakeOpenAiServer server_;
};

TEST_F(LearnPlatformSelectorCommand, AnswersTheModelsSuggestionThroughTheCommandLayer) {
  use_source("ollama");
  // The model puts confidence first and wraps the object in a code fence. The command writes its
  // own fixed order, starting with selector, and ends the line with a newline.
  server_.on("POST", "/chat/completions",
             FakeAnswer::chat("```json\n{\"confidence\":0.8,\"selector\":\"#send\",\"fallback_selectors\":"
                              "[\"button[data-act=send]\",\"[aria-label=发送]\"],\"reason\":\"id 唯一\"}\n```"));
  auto result = invoke(R"({"platform":"拼多多","intent":"发送消息","pageHtml":"<button id=\"send\">发送</button>"})");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            R"({"selector":"#send","fallback_selectors":["button[data-act=send]","[aria-label=发送]"],)"
            R"("reason":"id 唯一","confidence":0.8})"
            "\n");
  ASSERT_EQ(server_.request_count(), 1u);
  auto request = server_.last_request();
  EXPECT_FALSE(request.has_header("Authorization"));
  auto body = request.json();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->find("model")->as_string(), "qwen2.5");
  std::string user = body->find("messages")->as_array()[1].find("content")->as_string();
  EXPECT_TRUE(user.starts_with("平台：拼多多\n要操作的目标：发送消息\n\n")) << user;
}

TEST_F(LearnPlatformSelectorCommand, FailuresAreTheCommandsErrorText) {
  struct Case {
    std::string name;
    std::string provider;
    std::optional<FakeAnswer> answer;
    std::string arguments;
    std::string error;
  };
  const std::string args = R"({"platform":"p","intent":"i","pageHtml":"<div></div>"})";
  // Rows without an answer must stop before the network, so their expected request count is 0. The
  // row with the missing page fails on its arguments although its provider is usable. With a blank
  // selector, the model's own reason becomes the error text.
  const Case cases[] = {
      {"rules source", "rules", std::nullopt, args, "规则模式不调用模型识别页面按钮"},
      {"DeepSeek with no key held", "deepseek", std::nullopt, args, "尚未配置文字模型 API 密钥"},
      {"missing page", "ollama", std::nullopt, R"({"platform":"p","intent":"i"})",
       "invalid args `pageHtml` for command `learn_platform_selector`: command learn_platform_selector missing "
       "required key pageHtml"},
      {"blank selector", "ollama", FakeAnswer::chat(R"({"selector":"","reason":"页面里没有发送按钮"})"), args,
       "页面里没有发送按钮"},
      {"provider status", "ollama", FakeAnswer::error(500, "model not loaded"), args,
       "页面按钮识别返回 HTTP 500 Internal Server Error: model not loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request count below is meant per row, so what earlier rows left on the server has to go
    // first.
    server_.reset();
    if (c.answer) server_.on("POST", "/chat/completions", *c.answer);
    use_source(c.provider);
    auto result = invoke(c.arguments);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.error + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(server_.request_count(), c.answer ? 1u : 0u);
  }
}

// A relay that redirects to a sign-in page carrying the key in its address:
// the failure quotes where it went, cut short, and no part of the key.
TEST_F(LearnPlatformSelectorCommand, ARedirectsQuotedAddressHidesTheKey) {
  constexpr std::string_view kKey = "sk-selector-key-5e1a9c";
  // The key goes in through save_settings, because use_source() stores none.
  const std::string settings =
      R"({"input":{"default_mode":"auto","confidence_threshold":0.9,"reply_delay_ms":0,"max_auto_replies":2,)"
      R"("quiet_hours_enabled":false,"quiet_hours_start":"22:00","quiet_hours_end":"07:00",)"
      R"("ai_provider":"openai_compatible","ai_base_url":")" + server_.base_url("/v1") +
      R"(","ai_model":"qwen2.5","gateway_enabled":true,"redact_logs":true,"risk_keywords":"",)"
      R"("sensitive_alert_enabled":false,"sensitive_alert_keywords":"","system_prompt":"提示",)"
      R"("fallback_reply":"稍等","api_key":")" + std::string(kKey) + R"("}})";
  auto saved = testing::run_process(
      {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "save_settings", settings});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  // The key starts after 106 characters of the address: 19 up to the slash, 80 letters and 7 for
  // ?token=. One address thus tests both the shortening and the hiding.
  server_.on("POST", "/chat/completions",
             FakeAnswer::redirect(302, "http://127.0.0.1:9/" + std::string(80, 'a') + "?token=" + std::string(kKey)));

  auto result = invoke(R"({"platform":"p","intent":"i","pageHtml":"<div></div>"})");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("页面按钮识别响应不是有效 JSON: HTTP 302 Found，服务把请求转到了 http://127.0.0.1:9/aaa"))
      << result.err;
  // Looking for the first ten characters instead of the whole key also catches a key that was cut
  // off partway.
  EXPECT_EQ(result.err.find(kKey.substr(0, 10)), std::string::npos) << result.err;
  // The configured server did receive the key as a bearer token; it is the error text that must
  // not show it.
  EXPECT_EQ(server_.last_request().header("Authorization"), "Bearer " + std::string(kKey));
}

}  // namespace
}  // namespace lumora::ai_tasks
