// The customer AI model status (readiness table and the last call of the
// configured provider and model) and the recommended provider link.
#include <gtest/gtest.h>

#include <string>

#include "ai_model_center/customer_model_status.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "model_center_app.h"
#include "platform/desktop_opener.h"

namespace lumora::ai_model_center {
namespace {

// Each row pairs one provider and its settings with the expected answer, and the rows also fix
// which lack is reported first. A blank Ollama address is named even though the gateway is on, and
// Ollama becomes enabled without a key, while DeepSeek in the same state is told to save one. The
// rules row has everything filled in and still stays disabled.
TEST(CustomerAiReadiness, FollowsTheTableOfEachProvider) {
  struct Case {
    AiProvider provider;
    std::string_view base_url;
    std::string_view model;
    bool key;
    bool gateway;
    bool enabled;
    std::string_view route;
    std::string_view reason;
  };
  // Blank means more than empty here: the address " " and a model name made only of the
  // ideographic space U+3000 are both treated as not configured.
  const Case cases[] = {
      {AiProvider::kRules, "http://x/v1", "m", true, true, false, "RULES_ONLY", "当前为 rules 基础接待，尚未启用真实文字模型"},
      {AiProvider::kOllama, " ", "m", true, true, false, "AI_GATEWAY", "请先配置 Ollama 的 API 地址和模型名称"},
      {AiProvider::kOllama, "http://x/v1", "m", false, false, false, "AI_GATEWAY",
       "请先开启 AI Gateway；生产客服不会绕过 Gateway 直连 Ollama"},
      {AiProvider::kOllama, "http://x/v1", "m", false, true, true, "AI_GATEWAY",
       "Ollama 已通过本地 AI Gateway 启用；仍需真实调用验证模型是否在线"},
      {AiProvider::kDeepseek, "http://x/v1", "\u3000", true, true, false, "AI_GATEWAY", "请先配置 API 地址和模型名称"},
      {AiProvider::kDeepseek, "http://x/v1", "m", false, true, false, "AI_GATEWAY", "请先保存 API Key"},
      {AiProvider::kOpenaiCompatible, "http://x/v1", "m", true, false, false, "AI_GATEWAY",
       "请先在 AI 模型中心开启现有 Gateway 测试模式"},
      {AiProvider::kOpenaiCompatible, "http://x/v1", "m", true, true, true, "AI_GATEWAY",
       "云端文字模型配置已启用；仍需真实调用验证服务可用性"},
  };
  for (const Case& c : cases) {
    // The reason differs in every row, so it is enough to tell which row failed.
    SCOPED_TRACE(std::string(c.reason));
    Settings settings;
    settings.ai_provider = c.provider;
    settings.ai_base_url = c.base_url;
    settings.ai_model = c.model;
    // Comparing the whole struct checks the flag, the route and the reason together. The extra
    // parentheses keep the commas inside the braces from being read as further macro arguments.
    EXPECT_EQ(customer_ai_readiness(settings, c.key, c.gateway), (CustomerAiReadiness{c.enabled, c.route, c.reason}));
  }
}

class CustomerModelStatus : public testing::ModelCenterApp {
 protected:
  // Puts the key into the application's in-memory key section, where the status call can find it.
  // The return type must stay void because ASSERT_TRUE returns from the function without a value;
  // a failed assertion ends this helper but not the test that called it.
  void hold_model_key(std::string key) {
    auto held = state().api_keys().run("broken", [&](command::ApiKeys& keys) -> Status {
      keys.model_key = key;
      return {};
    });
    ASSERT_TRUE(held);
  }
  // Writes a call record straight into the table, so a test controls the id, the status and the
  // time. The request id and the operation are the same for every row, and std::nullopt stands for
  // a call that left no error kind.
  void add_call(std::string_view id, std::string_view provider, std::string_view model, std::string_view status,
                std::optional<std::string> error_kind, std::string_view created_at) {
    testing::exec_statement(
        connection(),
        "INSERT INTO ai_model_call_records (id, request_id, provider, model, operation, status, error_kind, created_at) "
        "VALUES (?1, 'r', ?2, ?3, 'customer_incoming', ?4, ?5, ?6)",
        {id, provider, model, status, error_kind, created_at});
  }
  // Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value. On an
  // error the test is marked as failed and gets a default status, so the empty result is never
  // dereferenced.
  CustomerAiModelStatus status() {
    auto result = get_customer_ai_model_status(state());
    EXPECT_TRUE(result) << result.error();
    return result ? *result : CustomerAiModelStatus{};
  }
};

// The stored model name keeps its surrounding spaces when call records are looked up, but is shown
// trimmed. So "c" is newer yet does not match, and "d" belongs to another provider. "a" and "b"
// share one timestamp, and "b", the later of the two by id and by insertion, has to win.
TEST_F(CustomerModelStatus, ReportsTheLatestCallOfTheConfiguredProviderAndStoredModelName) {
  exec("UPDATE settings SET ai_provider = 'deepseek', ai_base_url = 'https://api.deepseek.com/v1', "
       "ai_model = ' deepseek-chat ', gateway_enabled = 1");
  hold_model_key("sk-status");
  add_call("a", "deepseek", " deepseek-chat ", "failed", "timeout", "2025-03-01T10:00:00.000Z");
  add_call("b", "deepseek", " deepseek-chat ", "success", std::nullopt, "2025-03-01T10:00:00.000Z");
  add_call("c", "deepseek", "deepseek-chat", "failed", "network", "2025-03-02T10:00:00.000Z");
  add_call("d", "openai_compatible", " deepseek-chat ", "failed", "network", "2025-03-03T10:00:00.000Z");

  EXPECT_EQ(json::to_text(status()),
            R"({"provider":"deepseek","model":"deepseek-chat","enabled":true,"route":"AI_GATEWAY",)"
            R"("readinessReason":"云端文字模型配置已启用；仍需真实调用验证服务可用性","lastCallStatus":"success",)"
            R"("lastCallErrorKind":null,"lastCallOperation":"customer_incoming","lastCallAt":"2025-03-01T10:00:00.000Z"})");

  // No record carries the new model name, so all four last-call fields must become empty instead
  // of keeping the values of the previous model.
  exec("UPDATE settings SET ai_model = 'deepseek-reasoner'");
  const CustomerAiModelStatus changed = status();
  EXPECT_FALSE(changed.last_call_status);
  EXPECT_FALSE(changed.last_call_error_kind);
  EXPECT_FALSE(changed.last_call_operation);
  EXPECT_FALSE(changed.last_call_at);
}

// The rules part must run first: once the key section has been abandoned, the status call on this
// state returns an error. That error comes although the provider is still rules, which needs no
// key.
TEST_F(CustomerModelStatus, RulesIgnoresKeyAndGatewayAndBrokenKeyLockIsAnError) {
  exec("UPDATE settings SET ai_provider = 'rules', gateway_enabled = 1");
  hold_model_key("sk-status");
  const CustomerAiModelStatus rules = status();
  EXPECT_EQ(rules.route, "RULES_ONLY");
  EXPECT_FALSE(rules.enabled);
  EXPECT_EQ(rules.readiness_reason, "当前为 rules 基础接待，尚未启用真实文字模型");

  // Abandoning the section makes this run fail even though the callback returns success, and the
  // later status call then reports the lock as damaged.
  auto broken = state().api_keys().run("broken", [](command::ApiKeys&, command::SectionControl& control) -> Status {
    control.abandon();
    return {};
  });
  ASSERT_FALSE(broken);
  auto failed = get_customer_ai_model_status(state());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "模型密钥内存锁已损坏");
}

TEST(RecommendedProviderLink, OpensOnlyTheZavriPage) {
  platform::RecordingOpener opener;
  auto opened = open_recommended_provider_url(opener, "zavri", "https://zavri.test/register?from=lumora");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, "已打开Zavri 注册购买页");
  // The address reaches the opener unchanged, query string included.
  EXPECT_EQ(opener.launched(), std::vector<std::string>{"https://zavri.test/register?from=lumora"});

  // The provider id is compared exactly: another letter case or a leading space is refused just
  // like an unknown name.
  for (std::string_view provider : {"ZAVRI", " zavri", "other"}) {
    auto refused = open_recommended_provider_url(opener, provider, "https://zavri.test/register");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "未知的推荐模型服务商");
  }
  // Still one launch, so the three refusals were decided before the opener was used.
  EXPECT_EQ(opener.launched().size(), 1u);

  // From here the opener itself fails. Its message must be kept after the text that names the
  // page, so the user learns both what failed and why.
  opener.fail_with(std::string(platform::kOpenerMissing));
  auto failed = open_recommended_provider_url(opener, "zavri", "https://zavri.test/register");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "无法打开Zavri 注册购买页：" + std::string(platform::kOpenerMissing));
}

}  // namespace
}  // namespace lumora::ai_model_center
