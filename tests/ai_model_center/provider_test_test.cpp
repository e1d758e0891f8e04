// The settings view's live test of the text AI source against the fake
// OpenAI-compatible server: the answer texts, the settings row's two test
// columns, the call record and the "provider.tested" audit event.
#include <gtest/gtest.h>

#include <string>

#include "ai_model_center/provider_test.h"
#include "common/json/json.h"
#include "connection_tests_invoke.h"
#include "fakes/fake_openai_server.h"
#include "model_center_app.h"

namespace lumora::ai_model_center {
namespace {

using testing::FakeAnswer;

constexpr std::string_view kKey = "sk-legacy-test-5d1e";

class LegacyProviderTest : public testing::ModelCenterApp {
 protected:
  void configure(std::string_view provider, std::string_view base_url, std::string_view model) {
    testing::exec_statement(connection(), "UPDATE settings SET ai_provider = ?1, ai_base_url = ?2, ai_model = ?3",
                            {provider, base_url, model});
  }
  ProviderTestResult run(const std::optional<std::string>& key) {
    auto result = test_ai_provider(state().db_path(), key);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : ProviderTestResult{};
  }
  json::Value audit_detail() {
    const auto details = testing::column0(connection(), "SELECT detail_json FROM audit_events "
                                                        "WHERE action = 'provider.tested' ORDER BY id");
    EXPECT_EQ(details.size(), 1u);
    auto parsed = json::parse(details.empty() ? "null" : details.back());
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : json::Value();
  }
  // The rows of a query, one line each, without the last line break.
  std::string lines(std::string_view sql) {
    std::string text = rows(sql);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string status_row() { return lines("SELECT last_provider_status, last_provider_test_at IS NOT NULL FROM settings"); }
  std::string call_records() {
    return lines("SELECT id LIKE 'ai-model-call-%', request_id LIKE 'ai-request-%', provider, model, operation, "
                "status, error_kind, prompt_tokens, completion_tokens, total_tokens FROM ai_model_call_records");
  }

  testing::FakeOpenAiServer server_;
};

TEST_F(LegacyProviderTest, RulesSourceAnswersAtOnceWithoutRecord) {
  configure("rules", server_.base_url(), "any");
  const ProviderTestResult result = run(std::string(kKey));
  EXPECT_EQ(serialize_provider_test_result(result),
            R"({"ok":true,"message":"规则与本地知识库模式可用，无需网络或模型服务","effectiveVisionModel":null})");
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(call_records(), "");
  EXPECT_EQ(status_row(), "规则与本地知识库模式可用，无需网络或模型服务|1");
  const json::Value detail = audit_detail();
  EXPECT_EQ(*detail.find("provider"), json::Value("rules"));
  EXPECT_TRUE(detail.find("gatewayCall")->is_null());
  EXPECT_EQ(*detail.find("success"), json::Value(true));
}

TEST_F(LegacyProviderTest, SuccessQuotesTwentyCharactersAndKeepsTheStoredModelName) {
  configure("openai_compatible", server_.base_url(), "  relay-model ");
  server_.on("POST", "/chat/completions",
             FakeAnswer::chat("一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅", 7, 3, "relay-model-2024"));

  const ProviderTestResult result = run(std::string(kKey));
  const std::string expected =
      "真实生成成功（openai_compatible / 配置   relay-model  / 实际 relay-model-2024 / 返回“一二三四五六七八九十甲乙丙丁戊己庚辛壬癸”）";
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, expected);
  EXPECT_FALSE(result.effective_vision_model);

  const auto request = server_.last_request();
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(request.json()->find("model")->string_if(), "relay-model");

  EXPECT_EQ(status_row(), expected + "|1");
  EXPECT_EQ(call_records(),
            "1|1|openai_compatible|  relay-model |customer_provider_connection_test|success|NULL|0|0|0");
  const json::Value detail = audit_detail();
  EXPECT_EQ(*detail.find("model"), json::Value("  relay-model "));
  EXPECT_EQ(*detail.find("message"), json::Value(expected));
  const json::Value& usage = *detail.find("gatewayCall");
  EXPECT_EQ(*usage.find("status"), json::Value("success"));
  EXPECT_EQ(*usage.find("model"), json::Value("relay-model"));
  EXPECT_EQ(*usage.find("promptTokens"), json::Value(7));
  EXPECT_EQ(*usage.find("totalTokens"), json::Value(10));
}

TEST_F(LegacyProviderTest, DeepSeekWithoutKeyIsAnAnswerWithRowRecordAndEvent) {
  configure("deepseek", server_.base_url(), "deepseek-chat");
  const ProviderTestResult result = run(std::nullopt);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "请先输入并保存 API 密钥");
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(status_row(), "请先输入并保存 API 密钥|1");
  EXPECT_EQ(call_records(),
            "1|1|deepseek|deepseek-chat|customer_provider_connection_test|failed|key_invalid|0|0|0");
  const json::Value detail = audit_detail();
  EXPECT_EQ(*detail.find("provider"), json::Value("deepseek"));
  EXPECT_EQ(*detail.find("success"), json::Value(false));
  EXPECT_EQ(*detail.find("gatewayCall")->find("status"), json::Value("failed"));
  EXPECT_EQ(*detail.find("gatewayCall")->find("error"), json::Value("请先输入并保存 API 密钥"));
}

TEST_F(LegacyProviderTest, OllamaWithoutKeySendsNoAuthorizationAndNamesAMissingModel) {
  configure("ollama", server_.base_url(), "qwen2.5:7b");
  server_.on("POST", "/chat/completions",
             FakeAnswer::json(200, R"({"choices":[{"message":{"role":"assistant","content":"可用"}}]})"));
  const ProviderTestResult result = run(std::nullopt);
  EXPECT_EQ(result.message, "真实生成成功（ollama / 配置 qwen2.5:7b / 实际 未返回模型名 / 返回“可用”）");
  EXPECT_FALSE(server_.last_request().has_header("Authorization"));
}

TEST_F(LegacyProviderTest, FailureTextEchoingTheKeyIsMaskedEverywhere) {
  configure("openai_compatible", server_.base_url(), "gpt-4o-mini");
  server_.on("POST", "/chat/completions", FakeAnswer::error(401, "Incorrect API key provided: " + std::string(kKey)));

  const ProviderTestResult result = run(std::string(kKey));
  const std::string expected = "兼容接口返回 HTTP 401 Unauthorized: Incorrect API key provided: [已隐藏]";
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, expected);
  EXPECT_EQ(status_row(), expected + "|1");
  EXPECT_EQ(call_records(),
            "1|1|openai_compatible|gpt-4o-mini|customer_provider_connection_test|failed|key_invalid|0|0|0");
  const json::Value detail = audit_detail();
  EXPECT_EQ(*detail.find("message"), json::Value(expected));
  EXPECT_EQ(*detail.find("gatewayCall")->find("error"), json::Value(expected));
  EXPECT_EQ(lines("SELECT COUNT(*) FROM audit_events WHERE detail_json LIKE '%" + std::string(kKey) + "%'"), "0");
}

TEST_F(LegacyProviderTest, UnreachableProviderIsANetworkFailure) {
  std::string base_url;
  {
    testing::FakeOpenAiServer gone;
    base_url = gone.base_url();
  }
  configure("openai_compatible", base_url, "m");
  const ProviderTestResult result = run(std::string(kKey));
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.message.starts_with("无法连接兼容接口: ")) << result.message;
  EXPECT_EQ(call_records(), "1|1|openai_compatible|m|customer_provider_connection_test|failed|network|0|0|0");
}

}  // namespace
}  // namespace lumora::ai_model_center

namespace lumora::ai_model_center {
namespace {

// The settings form of "save_settings" for a text source with a key.
std::string settings_form(std::string_view provider, std::string_view base_url, std::string_view model,
                          std::string_view api_key) {
  json::Value input = json::Value::object({
      {"default_mode", "auto"}, {"confidence_threshold", 0.9}, {"reply_delay_ms", 0}, {"max_auto_replies", 2},
      {"quiet_hours_enabled", false}, {"quiet_hours_start", "22:00"}, {"quiet_hours_end", "07:00"},
      {"ai_provider", provider}, {"ai_base_url", base_url}, {"ai_model", model}, {"gateway_enabled", true},
      {"has_api_key", false}, {"redact_logs", true}, {"risk_keywords", ""}, {"sensitive_alert_enabled", false},
      {"sensitive_alert_keywords", ""}, {"system_prompt", "提示"}, {"fallback_reply", "稍等"}, {"api_key", api_key},
  });
  return json::to_text(json::Value::object({{"input", input}}));
}

TEST(LegacyProviderTestInvoke, TestThenCustomerStatusThroughTheCommandLayer) {
  testing::FakeOpenAiServer server;
  server.on("POST", "/chat/completions", FakeAnswer::chat("可用", 9, 1, "relay-model"));
  testing::InvokeHome home(json::Value::object({{"ai.text_client.total_ms", 5000}}));

  home.invoke("save_settings", settings_form("openai_compatible", server.base_url(), "relay-model", kKey));
  EXPECT_EQ(home.invoke_text("test_ai_provider", "{}"),
            R"({"ok":true,"message":"真实生成成功（openai_compatible / 配置 relay-model / 实际 relay-model / 返回“可用”）",)"
            R"("effectiveVisionModel":null})");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer " + std::string(kKey));

  const json::Value status = home.invoke("get_customer_ai_model_status", "{}");
  EXPECT_EQ(status.find("enabled")->bool_if(), true);
  EXPECT_EQ(status.find("lastCallStatus")->string_if(), "success");
  EXPECT_EQ(status.find("lastCallOperation")->string_if(), "customer_provider_connection_test");

  EXPECT_EQ(home.invoke_error("open_recommended_provider_url", R"({"provider":"ZAVRI"})"), "未知的推荐模型服务商\n");
}

// The status's last call is a call made with the key and at the address the
// settings hold now: after another key or address is saved it is null (the
// settings show the model as not yet verified) until the next call; saving
// the same key again, or no key, keeps it.
TEST(LegacyProviderTestInvoke, TheLastCallCountsOnlyWhileItsKeyAndAddressStay) {
  struct Case {
    std::string_view change;
    bool moved;
    std::string_view key;
    bool restarts;
  };
  const Case cases[] = {
      {"another key", false, "sk-legacy-other-8a30", true},
      {"another address", true, "", true},
      {"the same key", false, kKey, false},
      {"no key given", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.change));
    testing::FakeOpenAiServer server;
    testing::FakeOpenAiServer moved;
    for (testing::FakeOpenAiServer* fake : {&server, &moved}) {
      fake->on("POST", "/chat/completions", FakeAnswer::chat("可用", 9, 1, "relay-model"));
    }
    testing::InvokeHome home(json::Value::object({{"ai.text_client.total_ms", 5000}}));
    home.invoke("save_settings", settings_form("openai_compatible", server.base_url(), "relay-model", kKey));
    home.invoke_text("test_ai_provider", "{}");
    ASSERT_EQ(home.invoke("get_customer_ai_model_status", "{}").find("lastCallStatus")->string_if(), "success");

    home.invoke("save_settings", settings_form("openai_compatible", (c.moved ? moved : server).base_url(),
                                               "relay-model", c.key));
    json::Value status = home.invoke("get_customer_ai_model_status", "{}");
    EXPECT_EQ(status.find("enabled")->bool_if(), true);
    EXPECT_EQ(status.find("lastCallStatus")->is_null(), c.restarts) << json::to_text(status);
    EXPECT_EQ(status.find("lastCallAt")->is_null(), c.restarts);

    home.invoke_text("test_ai_provider", "{}");
    status = home.invoke("get_customer_ai_model_status", "{}");
    EXPECT_EQ(status.find("lastCallStatus")->string_if(), "success");
    EXPECT_EQ((c.moved ? moved : server).last_request().header("Authorization"),
              "Bearer " + std::string(c.key.empty() ? kKey : c.key));
  }
}

// Another key or address saved (by another process) while the test waits for
// its answer: the test's success was made with the old one and is no last
// call of the new settings.
TEST(LegacyProviderTestInvoke, ASaveWhileTheTestWaitsLeavesNoLastCallOfTheNewSettings) {
  testing::FakeOpenAiServer server;
  testing::FakeOpenAiServer moved;
  testing::InvokeHome home(json::Value::object({{"ai.text_client.total_ms", 5000}}));
  const std::string saves[] = {
      settings_form("openai_compatible", server.base_url(), "relay-model", "sk-legacy-other-8a30"),
      settings_form("openai_compatible", moved.base_url(), "relay-model", ""),
  };
  for (const std::string& save : saves) {
    SCOPED_TRACE(save.substr(save.find("ai_base_url"), 60));
    home.invoke("save_settings", settings_form("openai_compatible", server.base_url(), "relay-model", kKey));
    server.reset();
    server.on_request([&](const testing::CapturedRequest&) -> std::optional<FakeAnswer> {
      home.invoke("save_settings", save);
      return FakeAnswer::chat("可用", 9, 1, "relay-model");
    });
    EXPECT_EQ(home.invoke("test_ai_provider", "{}").find("ok")->bool_if(), true);
    const json::Value status = home.invoke("get_customer_ai_model_status", "{}");
    EXPECT_TRUE(status.find("lastCallStatus")->is_null()) << json::to_text(status);
  }
}

}  // namespace
}  // namespace lumora::ai_model_center
