// Connection tests of the model centre against the fake OpenAI-compatible
// server: the model test's outcomes (address refused, no key, target check
// refused, success, failure) with what each writes onto the profile and
// into the call records; the image request; the relay test; the failure
// classification.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

#include "ai_model_center/connection_tests.h"
#include "ai_model_center/model_center_store.h"
#include "ai_model_center/model_keys.h"
#include "common/json/json.h"
#include "connection_tests_invoke.h"
#include "conversations/running_store.h"
#include "db/connection.h"
#include "db/execute.h"
#include "support/db_probe.h"
#include "fakes/fake_openai_server.h"
#include "model_center_app.h"
#include "net/model_clients.h"

namespace lumora::ai_model_center {
namespace {

using testing::FakeAnswer;

constexpr std::string_view kModelKey = "sk-model-own-4b7e";
constexpr std::string_view kProviderKey = "sk-provider-shared-c2d9";
constexpr ConnectionTestTimeouts kTimeouts{{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)},
                                           {std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)}};

TEST(ClassifyModelCenterError, FirstMatchingGroupWins) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"兼容接口返回 HTTP 401 Unauthorized: bad", "key_invalid"},
      {"HTTP 408 Request Timeout", "timeout"},
      {"服务商连接失败", "network"},
      {"图片服务返回 HTTP 503 Service Unavailable: 服务商未提供详细原因", "http_5xx"},
      {"图片服务返回 HTTP 504 Gateway Timeout: 服务商未提供详细原因", "timeout"},
      {"无法连接图片服务: Operation timed out after 90001 milliseconds", "timeout"},
      {"rate limited (429)", "quota_exceeded"},
      {"model not found", "provider_error"},
      {"request 14030 failed", "key_invalid"},
      {"Invalid API Key", "key_invalid"},
      {"Internal SERVER error", "http_5xx"},
      {"DNS lookup failed", "network"},
      {"", "provider_error"},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(classify_model_center_error(text), kind) << text;
}

class ConnectionTests : public testing::ModelCenterApp {
 protected:
  // A provider profile; returns its id.
  std::string add_provider(std::string id, std::string_view protocol, std::string base_url) {
    AiProviderProfileView provider;
    provider.id = id;
    provider.display_name = "中转 " + id;
    provider.protocol = std::string(protocol);
    provider.base_url = std::move(base_url);
    provider.enabled = true;
    provider.created_at = provider.updated_at = "2025-03-01T00:00:00.000Z";
    auto saved = upsert_provider_profile(connection(), provider);
    EXPECT_TRUE(saved) << saved.error();
    return id;
  }
  std::string add_model(std::string id, std::string_view provider_id, std::string_view model_id, AiModelType type,
                        std::vector<AiModelCapability> capabilities) {
    AiModelProfileView model;
    model.id = id;
    model.provider_id = std::string(provider_id);
    model.model_id = std::string(model_id);
    model.display_name = "模型 " + id;
    model.model_type = type;
    model.capabilities = std::move(capabilities);
    model.enabled = true;
    model.created_at = model.updated_at = "2025-03-01T00:00:00.000Z";
    auto saved = upsert_model_profile(connection(), model);
    EXPECT_TRUE(saved) << saved.error();
    auto credential = upsert_model_credential(connection(), id, model_key_entry(id), true, std::nullopt);
    EXPECT_TRUE(credential) << credential.error();
    return id;
  }
  void store_key(std::string entry, std::string_view key) {
    auto stored = update_model_keys(state(), [&](ModelKeyContainer& keys) -> Status {
      keys.insert_or_assign(entry, std::string(key));
      return {};
    });
    ASSERT_TRUE(stored) << stored.error();
  }
  AiConnectionTestResult test_model(std::string_view id) {
    auto result = test_ai_model_connection(state(), id, kTimeouts);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : AiConnectionTestResult{};
  }
  AiConnectionTestResult test_provider(std::string_view id, std::string_view model_id) {
    auto result = test_ai_provider_connection(state(), id, model_id, kTimeouts);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : AiConnectionTestResult{};
  }
  // The rows of a query, one line each, without the last line break.
  std::string lines(std::string_view sql) {
    std::string text = rows(sql);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string profile(std::string_view id) {
    return lines("SELECT health_state, last_test_at, last_error_kind, last_error_message FROM ai_model_profiles "
                 "WHERE id = '" + std::string(id) + "'");
  }
  std::string credential(std::string_view id) {
    return lines("SELECT last_test_at, last_test_state FROM ai_model_credentials WHERE model_profile_id = '" +
                 std::string(id) + "'");
  }
  std::string call_records() {
    return lines("SELECT length(id), request_id, provider, model, operation, status, error_kind, prompt_tokens, "
                 "completion_tokens, total_tokens, elapsed_ms, created_at FROM ai_model_call_records ORDER BY rowid");
  }
  static std::string record_line(const AiConnectionTestResult& answer, std::string_view tail) {
    return "36|" + answer.request_id + "|" + answer.provider + "|" + answer.model + "|model_center_connection_test|" +
           std::string(tail) + "|" + answer.tested_at;
  }

  testing::FakeOpenAiServer server_;
};

TEST_F(ConnectionTests, ChatTestSuccessUsesTheModelKeyAndRecordsTheReportedTotal) {
  add_provider("relay", "openai_compatible", server_.base_url() + "/");
  add_model("m-text", "relay", "qwen-plus", AiModelType::kVision, {AiModelCapability::kVision});
  store_key(model_key_entry("m-text"), kModelKey);
  store_key(provider_key_entry("relay"), kProviderKey);
  server_.on("POST", "/chat/completions",
             FakeAnswer::json(200, R"({"model":"qwen-plus-0919","choices":[{"message":{"content":"可用"}}],)"
                                   R"("usage":{"prompt_tokens":12,"completion_tokens":2,"total_tokens":20}})"));

  const AiConnectionTestResult answer = test_model("m-text");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.provider, "中转 relay");
  EXPECT_EQ(answer.model, "qwen-plus");
  EXPECT_FALSE(answer.error_kind);
  EXPECT_EQ(answer.message, "连接测试成功");
  EXPECT_EQ(answer.request_id.size(), 36u);
  EXPECT_EQ(answer.request_id[14], '4');
  EXPECT_TRUE(answer.tested_at.ends_with("+00:00")) << answer.tested_at;
  EXPECT_EQ(serialize_ai_connection_test_result(answer).substr(0, 20), R"({"ok":true,"requestI)");

  const auto request = server_.last_request();
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kModelKey));
  EXPECT_EQ(profile("m-text"), "healthy|" + answer.tested_at + "|NULL|NULL");
  EXPECT_EQ(credential("m-text"), answer.tested_at + "|healthy");
  EXPECT_EQ(call_records(),
            record_line(answer, "success|NULL|12|2|20|" + std::to_string(answer.elapsed_ms)));
}

// The fake answers the test, but only after the model was changed while the
// test waited for it: a change of what the test reached keeps the result
// off the model (the change left it untested) and the test answers so.
TEST_F(ConnectionTests, AChangeWhileTheTestWaitsKeepsItsResultOffTheChangedModel) {
  add_provider("relay", "openai_compatible", server_.base_url() + "/");
  add_model("m-text", "relay", "qwen-plus", AiModelType::kText, {AiModelCapability::kText});
  const auto elsewhere = [&](std::string_view sql) {
    // Another process's edit, on its own connection.
    auto other = db::open_database(state().db_path());
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(db::execute(*other, sql, {}));
  };
  struct Case {
    std::string name;
    std::function<void()> change;
    bool stands;  // the test's result is recorded
  };
  const Case cases[] = {
      {"another key for the model", [&] { store_key(model_key_entry("m-text"), "sk-model-replaced"); }, false},
      {"another address for the provider by another process",
       [&] { elsewhere("UPDATE ai_provider_profiles SET base_url = base_url || 'v2/' WHERE id = 'relay'"); }, false},
      {"another model id by another process",
       [&] { elsewhere("UPDATE ai_model_profiles SET model_id = 'qwen-max' WHERE id = 'm-text'"); }, false},
      {"only a new name by another process",
       [&] { elsewhere("UPDATE ai_model_profiles SET display_name = '新名称' WHERE id = 'm-text'"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    ASSERT_TRUE(db::execute(connection(), "UPDATE ai_provider_profiles SET base_url = ?1 WHERE id = 'relay'",
                            {server_.base_url() + "/"}));
    ASSERT_TRUE(db::execute(connection(), "UPDATE ai_model_profiles SET model_id = 'qwen-plus' WHERE id = 'm-text'", {}));
    store_key(model_key_entry("m-text"), kModelKey);
    ASSERT_TRUE(record_model_test_result(connection(), "m-text", AiModelHealthState::kNotConfigured, "t0",
                                         std::nullopt, std::nullopt));
    const std::string before = profile("m-text") + credential("m-text") + call_records();
    server_.on_request([&](const testing::CapturedRequest&) -> std::optional<FakeAnswer> {
      c.change();
      return FakeAnswer::chat("可用", 4, 1, "qwen-plus");
    });

    auto result = test_ai_model_connection(state(), "m-text", kTimeouts);
    EXPECT_EQ(server_.request_count(), 1u);
    if (c.stands) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(profile("m-text"), "healthy|" + result->tested_at + "|NULL|NULL");
    } else {
      EXPECT_EQ(result ? "an answered test" : result.error(), "模型在测试期间已被修改，请重新测试");
      EXPECT_EQ(profile("m-text") + credential("m-text") + call_records(), before);
    }
  }
}

TEST_F(ConnectionTests, ImageModelGetsTheImageRequestAndKeepsItsSuccessText) {
  add_provider("flow", "openai_compatible", "  " + server_.base_url("/siliconflow/v1") + "// ");
  add_model("m-image", "flow", " Kwai-Kolors/Kolors ", AiModelType::kText, {AiModelCapability::kImageGeneration});
  store_key(provider_key_entry("flow"), std::string(" ") + std::string(kProviderKey));
  server_.on("POST", "/images/generations", FakeAnswer::text(201, "created, not JSON"));

  const AiConnectionTestResult answer = test_model("m-image");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.message, "图片模型连接测试成功（ Kwai-Kolors/Kolors ）");
  const auto request = server_.last_request();
  EXPECT_EQ(request.path, "/siliconflow/v1/images/generations");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kProviderKey));
  EXPECT_EQ(request.body,
            R"({"image_size":"1024x1024","model":"Kwai-Kolors/Kolors","prompt":"a simple product photo on a clean light background"})");
  EXPECT_EQ(profile("m-image"), "healthy|" + answer.tested_at + "|NULL|图片模型连接测试成功（ Kwai-Kolors/Kolors ）");
  EXPECT_EQ(call_records(), record_line(answer, "success|NULL|0|0|0|" + std::to_string(answer.elapsed_ms)));
}

TEST_F(ConnectionTests, OutcomesWithoutARequest) {
  add_provider("bad-address", "openai_compatible", "not an address");
  add_model("m-a", "bad-address", "x", AiModelType::kText, {});
  add_provider("deepseek-copy", "deepseek", server_.base_url());
  add_model("m-b", "deepseek-copy", "deepseek-chat", AiModelType::kText, {});
  add_provider("keyed", "openai_compatible", server_.base_url());
  add_model("m-c", "keyed", " ", AiModelType::kText, {});
  store_key(provider_key_entry("keyed"), kProviderKey);
  store_key(model_key_entry("m-b"), "  ");  // a blank own key hides nothing: still no usable key

  const AiConnectionTestResult refused = test_model("m-a");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error_kind, "not_configured");
  EXPECT_EQ(refused.elapsed_ms, 0);
  EXPECT_EQ(profile("m-a"), "not_configured|" + refused.tested_at + "|not_configured|" + refused.message);

  const AiConnectionTestResult no_key = test_model("m-b");
  EXPECT_EQ(no_key.message, "尚未配置该模型的 API Key");
  EXPECT_EQ(no_key.error_kind, "not_configured");
  EXPECT_EQ(profile("m-b"), "not_configured|" + no_key.tested_at + "|not_configured|尚未配置该模型的 API Key");

  const AiConnectionTestResult target = test_model("m-c");
  EXPECT_EQ(target.message, "模型名称不能为空");
  EXPECT_EQ(target.error_kind, "provider_error");
  EXPECT_EQ(profile("m-c"), "not_configured|" + target.tested_at + "|provider_error|模型名称不能为空");

  EXPECT_EQ(server_.request_count(), 0u);
  // The refused address and the missing key leave a failed record; the
  // target check leaves none.
  EXPECT_EQ(call_records(), record_line(refused, "failed|not_configured|0|0|0|0") + "\n" +
                                record_line(no_key, "failed|not_configured|0|0|0|0"));
}

TEST_F(ConnectionTests, FailedRequestIsMaskedThenClassifiedIntoTheHealthState) {
  add_provider("relay", "openai_compatible", server_.base_url());
  add_model("m-text", "relay", "gpt-4o-mini", AiModelType::kText, {AiModelCapability::kText});
  store_key(model_key_entry("m-text"), kModelKey);

  server_.enqueue("POST", "/chat/completions", FakeAnswer::error(403, "key " + std::string(kModelKey) + " revoked"));
  const AiConnectionTestResult denied = test_model("m-text");
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.message, "兼容接口返回 HTTP 403 Forbidden: key [已隐藏] revoked");
  EXPECT_EQ(denied.error_kind, "key_invalid");
  EXPECT_EQ(profile("m-text"), "key_invalid|" + denied.tested_at + "|key_invalid|" + denied.message);

  server_.enqueue("POST", "/chat/completions", FakeAnswer::error(429, "too many requests"));
  EXPECT_EQ(test_model("m-text").error_kind, "quota_exceeded");
  EXPECT_TRUE(profile("m-text").starts_with("quota_exceeded|"));

  // An error page names its status, so it is the service's own error.
  server_.enqueue("POST", "/chat/completions", FakeAnswer::text(500, "<html>oops</html>"));
  const AiConnectionTestResult broken = test_model("m-text");
  EXPECT_EQ(broken.error_kind, "http_5xx");
  EXPECT_TRUE(profile("m-text").starts_with("unavailable|"));
  EXPECT_EQ(lines("SELECT status, error_kind FROM ai_model_call_records ORDER BY rowid"),
            "failed|key_invalid\nfailed|quota_exceeded\nfailed|http_5xx");
  EXPECT_EQ(lines("SELECT COUNT(*) FROM ai_model_profiles WHERE last_error_message LIKE '%" + std::string(kModelKey) +
                  "%'"),
            "0");
}

TEST_F(ConnectionTests, KeyFreeOllamaImageModelSendsAnEmptyBearer) {
  add_provider("local", "ollama", server_.base_url());
  add_model("m-local", "local", "sdxl", AiModelType::kImageGeneration, {});
  server_.on("POST", "/images/generations", FakeAnswer::json(200, "{}"));
  EXPECT_TRUE(test_model("m-local").ok);
  const auto request = server_.last_request();
  EXPECT_TRUE(request.header("Authorization") == "Bearer " || request.header("Authorization") == "Bearer")
      << request.header("Authorization").value_or("(none)");
  EXPECT_EQ(request.body,
            R"({"model":"sdxl","prompt":"a simple product photo on a clean light background","size":"1024x1024"})");
}

TEST_F(ConnectionTests, UnknownProfilesAndBlankModelIdAreErrors) {
  add_provider("relay", "openai_compatible", server_.base_url());
  auto missing_model = test_ai_model_connection(state(), "nope", kTimeouts);
  ASSERT_FALSE(missing_model);
  EXPECT_EQ(missing_model.error(), "模型不存在");
  auto missing_relay = test_ai_provider_connection(state(), "nope", "m", kTimeouts);
  ASSERT_FALSE(missing_relay);
  EXPECT_EQ(missing_relay.error(), "中转站不存在");
  auto blank_model = test_ai_provider_connection(state(), "relay", " \u3000", kTimeouts);
  ASSERT_FALSE(blank_model);
  EXPECT_EQ(blank_model.error(), "测试 Model ID不能为空");
  auto no_key = test_ai_provider_connection(state(), "deepseek", "deepseek-chat", kTimeouts);
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "请先输入并保存 API 密钥");
  add_provider("placeholder", "openai_compatible", "https://example.com/v1");
  auto refused = test_ai_provider_connection(state(), "placeholder", "m", kTimeouts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(call_records(), "");
}

TEST_F(ConnectionTests, RelayTestUsesTheProviderKeyAndRecordsTheTokenSum) {
  add_provider("relay", "openai_compatible", " " + server_.base_url() + "/ ");
  add_model("m-text", "relay", "qwen-plus", AiModelType::kText, {});
  store_key(model_key_entry("m-text"), kModelKey);
  store_key(provider_key_entry("relay"), kProviderKey);
  server_.enqueue("POST", "/chat/completions",
                  FakeAnswer::json(200, R"({"model":"qwen-plus-latest","choices":[{"message":{"content":"可用"}}],)"
                                        R"("usage":{"prompt_tokens":12,"completion_tokens":2,"total_tokens":20}})"));
  const AiConnectionTestResult answer = test_provider("relay", " qwen-plus ");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.message, "中转站连接测试成功");
  EXPECT_EQ(answer.model, "qwen-plus-latest");
  const auto request = server_.last_request();
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kProviderKey));
  EXPECT_EQ(request.json()->find("model")->string_if(), "qwen-plus");
  EXPECT_EQ(call_records(), record_line(answer, "success|NULL|12|2|14|" + std::to_string(answer.elapsed_ms)));

  server_.enqueue("POST", "/chat/completions",
                  FakeAnswer::error(502, "upstream said " + std::string(kProviderKey)));
  const AiConnectionTestResult failed = test_provider("relay", "qwen-plus");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.model, "qwen-plus");
  EXPECT_EQ(failed.message, "兼容接口返回 HTTP 502 Bad Gateway: upstream said [已隐藏]");
  EXPECT_EQ(failed.error_kind, "http_5xx");
  // A relay test changes no profile.
  EXPECT_EQ(profile("m-text"), "not_configured|NULL|NULL|NULL");
}

TEST(ImageGenerationTest, FailureDetailsAndStatusTexts) {
  testing::FakeOpenAiServer server;
  struct Case {
    FakeAnswer answer;
    std::string_view text;
  };
  const Case cases[] = {
      {FakeAnswer::json(400, R"({"error":{"message":"bad"}})"), "图片服务返回 HTTP 400 Bad Request: bad"},
      {FakeAnswer::json(400, R"({"message":"bad"})"), "图片服务返回 HTTP 400 Bad Request: bad"},
      {FakeAnswer::json(400, R"({"error":{"message":7},"message":null})"),
       "图片服务返回 HTTP 400 Bad Request: 服务商未提供详细原因"},
      {FakeAnswer::text(503, "<html></html>"), "图片服务返回 HTTP 503 Service Unavailable: 服务商未提供详细原因"},
      {FakeAnswer::json(599, "{}"), "图片服务返回 HTTP 599 <unknown status code>: 服务商未提供详细原因"},
  };
  for (const Case& c : cases) {
    server.on("POST", "/images/generations", c.answer);
    auto tested = test_image_generation_model(server.base_url(), "k", "m", kTimeouts.image);
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error(), c.text);
  }
  EXPECT_EQ(server.last_request().path, "/v1/images/generations");

  auto slow = test_image_generation_model(
      [&] {
        server.on("POST", "/images/generations", FakeAnswer::json(200, "{}").delayed(std::chrono::milliseconds(1500)));
        return server.base_url();
      }(),
      "k", "m", {std::chrono::milliseconds(500), std::chrono::milliseconds(300)});
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().starts_with("无法连接图片服务: ")) << slow.error();
  EXPECT_EQ(classify_model_center_error(slow.error()), "timeout") << slow.error();
}

}  // namespace
}  // namespace lumora::ai_model_center

namespace lumora::ai_model_center {
namespace {

const json::Value* find_by(const json::Value& list, std::string_view key, std::string_view value) {
  for (const json::Value& item : list.as_array()) {
    if (item.find(key) != nullptr && item.find(key)->string_if() == value) return &item;
  }
  return nullptr;
}

// Saves a provider on `base_url` and one text model for customer replies on
// it, through the command layer; answers their ids.
std::pair<std::string, std::string> save_provider_with_model(testing::InvokeHome& home, const std::string& base_url,
                                                             std::string_view kind, std::string_view provider_name,
                                                             std::string_view model, std::string_view model_name) {
  const json::Value providers = home.invoke(
      "save_ai_provider_profile", R"({"input":{"id":null,"displayName":")" + std::string(provider_name) +
                                      R"(","protocol":"openai_compatible","baseUrl":")" + base_url +
                                      R"(","description":"","providerKind":")" + std::string(kind) +
                                      R"(","enabled":true}})");
  std::string provider_id(*find_by(*providers.find("providers"), "displayName", provider_name)->find("id")->string_if());
  const json::Value models =
      home.invoke("save_ai_model_profile",
                  R"({"input":{"providerId":")" + provider_id + R"(","modelId":")" + std::string(model) +
                      R"(","displayName":")" + std::string(model_name) + R"(","description":"","modelType":"text",)"
                      R"("capabilities":["text"],"callScopes":["customer_reply"],"enabled":true}})");
  return {std::move(provider_id), std::string(*models.find("models")->as_array()[0].find("id")->string_if())};
}

// Saves `key` as the provider's API key through the command layer.
json::Value save_key(testing::InvokeHome& home, const std::string& provider_id, std::string_view key) {
  return home.invoke("save_ai_provider_key", R"({"input":{"providerProfileId":")" + provider_id + R"(","apiKey":")" +
                                                 std::string(key) + R"(","clear":false}})");
}

// The customer status's reason while the model that answers buyers fails its calls.
constexpr std::string_view kRouteFailingReason =
    "「AI 服务」中接待客户的文字模型最近一次调用失败，客户消息暂由规则和知识库接待；请到「AI 服务」查看失败原因，处理后重新做连接测试";

// Seeds the running store the buyer messages of these tests go to.
void seed_running_store(testing::InvokeHome& home) {
  db::DbConnection connection =
      testing::open_file(home.path() / "data" / "app.lumora.workstation" / "kestrelon.sqlite3");
  testing::exec(connection, conversations::kRunningStore);
}

// A fake service whose chat calls answer, and a home with a direct text
// model for customer replies on it whose provider key is saved, and the
// running store the buyer messages go to. The model is not tested yet.
struct DirectModelHome {
  explicit DirectModelHome(std::int64_t text_total_ms = 5000)
      : home(json::Value::object({{"ai.text_client.total_ms", text_total_ms}})) {
    server.on("POST", "/chat/completions", FakeAnswer::chat("可用", 4, 1, "chat-1"));
    std::tie(provider_id, model_id) =
        save_provider_with_model(home, server.base_url(), "direct", "直连", "chat-1", "客服");
    seed_running_store(home);
    save_key(home, provider_id, kProviderKey);
  }

  testing::FakeOpenAiServer server;
  testing::InvokeHome home;
  std::string provider_id;
  std::string model_id;
};

TEST(ConnectionTestsInvoke, ModelAndRelayTestsThroughTheCommandLayer) {
  testing::FakeOpenAiServer server;
  server.on("POST", "/chat/completions", FakeAnswer::chat("可用", 4, 1, "qwen-plus"));
  testing::InvokeHome home(json::Value::object({{"ai.text_client.total_ms", 5000}}));

  const auto [provider_id, model_id] =
      save_provider_with_model(home, server.base_url(), "relay", "测试中转", "qwen-plus", "通义");
  home.invoke("save_ai_model_key",
              R"({"input":{"modelProfileId":")" + model_id + R"(","apiKey":")" + std::string(kModelKey) +
                  R"(","clear":false}})");

  const json::Value answer = home.invoke("test_ai_model_connection", R"({"modelProfileId":")" + model_id + R"("})");
  EXPECT_EQ(answer.find("ok")->bool_if(), true) << json::to_text(answer);
  EXPECT_EQ(answer.find("message")->string_if(), "连接测试成功");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer " + std::string(kModelKey));

  const json::Value view = home.invoke("get_ai_model_center", "{}");
  const json::Value& model = view.find("models")->as_array()[0];
  EXPECT_EQ(model.find("healthState")->string_if(), "healthy");
  EXPECT_EQ(model.find("lastTestAt")->string_if(), answer.find("testedAt")->string_if());
  const json::Value& call = view.find("recentCalls")->as_array()[0];
  EXPECT_EQ(call.find("requestId")->string_if(), answer.find("requestId")->string_if());
  EXPECT_EQ(call.find("operation")->string_if(), "model_center_connection_test");

  EXPECT_EQ(home.invoke_error("test_ai_provider_connection", R"({"providerProfileId":")" + provider_id +
                                                                  R"(","modelId":" "})"),
            "测试 Model ID不能为空\n");
  EXPECT_TRUE(home.invoke_error("test_ai_provider_connection", R"({"providerProfileId":"x"})")
                  .starts_with("invalid args `modelId` for command `test_ai_provider_connection`"));
  EXPECT_EQ(home.invoke_error("test_ai_model_connection", R"({"modelProfileId":"missing"})"), "模型不存在\n");
}

// The seller replaces a tested provider key with another: the model that
// took the old key no longer shows as tested, and the customer status no
// longer says a tested model answers buyers with a key nobody tried.
TEST(ConnectionTestsInvoke, AReplacedProviderKeyIsNotShownAsTested) {
  testing::FakeOpenAiServer server;
  server.on("POST", "/chat/completions", FakeAnswer::chat("可用", 4, 1, "chat-1"));
  testing::InvokeHome home(json::Value::object({{"ai.text_client.total_ms", 5000}}));

  const auto [provider_id, model_id] =
      save_provider_with_model(home, server.base_url(), "direct", "直连", "chat-1", "客服");
  const auto save_provider_key = [&](std::string_view key) {
    return save_key(home, provider_id, key);
  };
  save_provider_key(kProviderKey);
  ASSERT_EQ(home.invoke("test_ai_model_connection", R"({"modelProfileId":")" + model_id + R"("})")
                .find("ok")
                ->bool_if(),
            true);
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer " + std::string(kProviderKey));
  json::Value status = home.invoke("get_customer_ai_model_status", "{}");
  EXPECT_EQ(status.find("readinessReason")->string_if(), "「AI 服务」中已通过连接测试的文字模型正在接待客户");

  const json::Value view = save_provider_key("sk-provider-replaced-77a1");
  EXPECT_EQ(view.find("models")->as_array()[0].find("healthState")->string_if(), "not_configured");
  status = home.invoke("get_customer_ai_model_status", "{}");
  EXPECT_EQ(status.find("enabled")->bool_if(), false) << json::to_text(status);
  EXPECT_EQ(status.find("route")->string_if(), "RULES_ONLY");
}

// A relay serves as the customer model's fallback route, and shows "正常",
// on the success of its last call. Once its key or address changes, that
// success was made with something else: the relay shows no last call (the
// view's "待测试") and is no route until a call succeeds again. Today's
// count keeps the call.
TEST(ConnectionTestsInvoke, ARelayChangedSinceItsLastSuccessIsNoFallbackRoute) {
  struct Case {
    std::string_view change;
    bool restarts;
  };
  const Case cases[] = {{"key", true}, {"address", true}, {"same profile saved again", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.change));
    testing::FakeOpenAiServer server;
    testing::FakeOpenAiServer moved;
    for (testing::FakeOpenAiServer* fake : {&server, &moved}) {
      fake->on("POST", "/chat/completions", FakeAnswer::chat("可用", 4, 1, "chat-1"));
    }
    testing::InvokeHome home(json::Value::object({{"ai.text_client.total_ms", 5000}}));

    // A tested customer model on a direct provider that is then switched
    // off, so replies fall back to a relay.
    const auto [direct_id, model_id] =
        save_provider_with_model(home, server.base_url(), "direct", "直连", "chat-1", "客服");
    save_key(home, direct_id, kProviderKey);
    home.invoke("test_ai_model_connection", R"({"modelProfileId":")" + model_id + R"("})");
    const auto save_profile = [&](const std::string& id, std::string_view name, const std::string& base_url,
                                  std::string_view kind, bool enabled) {
      return home.invoke("save_ai_provider_profile",
                         R"({"input":{"id":)" + (id.empty() ? std::string("null") : '"' + id + '"') +
                             R"(,"displayName":")" + std::string(name) + R"(","protocol":"openai_compatible",)"
                             R"("baseUrl":")" + base_url + R"(","description":"","providerKind":")" +
                             std::string(kind) + R"(","enabled":)" + (enabled ? "true" : "false") + "}}");
    };
    save_profile(direct_id, "直连", server.base_url(), "direct", false);
    const json::Value saved = save_profile("", "中转", server.base_url(), "relay", true);
    const std::string relay_id(*find_by(*saved.find("providers"), "displayName", "中转")->find("id")->string_if());
    const auto save_relay_key = [&](std::string_view key) {
      return save_key(home, relay_id, key);
    };
    save_relay_key("sk-relay-first-0c41");
    const auto test_relay = [&] {
      const json::Value answer = home.invoke("test_ai_provider_connection",
                                             R"({"providerProfileId":")" + relay_id + R"(","modelId":"chat-1"})");
      EXPECT_EQ(answer.find("ok")->bool_if(), true) << json::to_text(answer);
    };
    const auto relay_view = [&] {
      return *find_by(*home.invoke("get_ai_model_center", "{}").find("providers"), "id", relay_id);
    };
    const auto routed = [&] {
      const json::Value status = home.invoke("get_customer_ai_model_status", "{}");
      return status.find("readinessReason")->string_if() == "「AI 服务」中已通过连接测试的文字模型正在接待客户";
    };
    test_relay();
    ASSERT_TRUE(routed());
    ASSERT_EQ(relay_view().find("lastCallStatus")->string_if(), "success");

    if (c.change == "key") save_relay_key("sk-relay-second-9e27");
    if (c.change == "address") save_profile(relay_id, "中转", moved.base_url(), "relay", true);
    if (c.change == "same profile saved again") save_profile(relay_id, "中转", server.base_url(), "relay", true);

    const json::Value relay = relay_view();
    EXPECT_EQ(relay.find("lastCallStatus")->is_null(), c.restarts) << json::to_text(relay);
    EXPECT_EQ(relay.find("lastCallAt")->is_null(), c.restarts);
    EXPECT_EQ(relay.find("callsToday")->int_if(), 1);
    EXPECT_EQ(relay.find("keyConfigured")->bool_if(), true);
    EXPECT_EQ(routed(), !c.restarts);

    // A success with what is stored now makes it a route again.
    test_relay();
    EXPECT_EQ(relay_view().find("lastCallStatus")->string_if(), "success");
    EXPECT_TRUE(routed());
  }
}

// Every model-centre profile speaking "openai_compatible" used to take the
// settings' own model's calls as its own (they are recorded under that
// source's name): a relay nobody tested showed "正常" once the settings'
// model answered a buyer, and became the customer model's fallback route.
// A call now counts only for the profile it went through; once the relay
// answers buyers the status names it, not the settings' model.
TEST(ConnectionTestsInvoke, ACallCountsOnlyForTheProfileItWentThrough) {
  testing::FakeOpenAiServer server;
  server.on("POST", "/chat/completions", FakeAnswer::chat("您好，这款茶用八十度的水冲泡就好。", 4, 1, "chat-1"));
  testing::InvokeHome home(json::Value::object({{"ai.text_client.total_ms", 5000}}));
  json::Value settings = json::Value::object({
      {"default_mode", "auto"}, {"confidence_threshold", 0.9}, {"reply_delay_ms", 0}, {"max_auto_replies", 2},
      {"quiet_hours_enabled", false}, {"quiet_hours_start", "22:00"}, {"quiet_hours_end", "07:00"},
      {"ai_provider", "openai_compatible"}, {"ai_base_url", server.base_url()}, {"ai_model", "chat-1"},
      {"gateway_enabled", true}, {"redact_logs", true}, {"risk_keywords", ""}, {"sensitive_alert_enabled", false},
      {"sensitive_alert_keywords", ""}, {"system_prompt", "提示"}, {"fallback_reply", "稍等"},
      {"api_key", "sk-settings-own-71d3"},
  });
  home.invoke("save_settings", json::to_text(json::Value::object({{"input", settings}})));
  seed_running_store(home);

  // A tested customer model whose direct provider is switched off, and a
  // relay with a key that nobody has tested yet.
  const auto [direct_id, model_id] =
      save_provider_with_model(home, server.base_url(), "direct", "直连", "chat-1", "客服");
  save_key(home, direct_id, kProviderKey);
  home.invoke("test_ai_model_connection", R"({"modelProfileId":")" + model_id + R"("})");
  home.invoke("save_ai_provider_profile", R"({"input":{"id":")" + direct_id +
                                              R"(","displayName":"直连","protocol":"openai_compatible","baseUrl":")" +
                                              server.base_url() +
                                              R"(","description":"","providerKind":"direct","enabled":false}})");
  const std::string relay_id =
      save_provider_with_model(home, server.base_url(), "relay", "中转", "chat-2", "备用").first;
  save_key(home, relay_id, "sk-relay-9b20");

  const auto provider_view = [&](std::string_view field, const std::string& value) {
    return *find_by(*home.invoke("get_ai_model_center", "{}").find("providers"), field, value);
  };
  const auto answer_buyer = [&] {
    const json::Value snapshot = home.invoke(
        "simulate_incoming", R"({"input":{"store_id":"s1","customer_name":"小王","text":"这个茶叶怎么泡"}})");
    const json::Value& reply = snapshot.find("messages")->as_array().back();
    EXPECT_EQ(reply.find("text")->string_if(), "您好，这款茶用八十度的水冲泡就好。") << json::to_text(reply);
  };
  const auto status = [&] { return home.invoke("get_customer_ai_model_status", "{}"); };

  // The settings' own model answers: its call is its own and no profile's.
  answer_buyer();
  const json::Value own = status();
  EXPECT_EQ(own.find("lastCallOperation")->string_if(), "customer_incoming") << json::to_text(own);
  for (const std::string& name : {std::string("中转"), std::string("OpenAI-compatible 兼容接口")}) {
    SCOPED_TRACE(name);
    const json::Value provider = provider_view("displayName", name);
    EXPECT_EQ(provider.find("callsToday")->int_if(), 0) << json::to_text(provider);
    EXPECT_TRUE(provider.find("lastCallStatus")->is_null());
  }
  // The relay is no route until it is tested: the settings' model answers again.
  answer_buyer();
  EXPECT_EQ(provider_view("id", relay_id).find("callsToday")->int_if(), 0);
  const std::string own_last(status().find("lastCallAt")->string_if().value_or("none"));

  // Once tested the relay answers buyers, and those calls are its own only.
  const json::Value tested = home.invoke("test_ai_provider_connection",
                                         R"({"providerProfileId":")" + relay_id + R"(","modelId":"chat-1"})");
  EXPECT_EQ(tested.find("ok")->bool_if(), true) << json::to_text(tested);
  answer_buyer();
  const json::Value relay = provider_view("id", relay_id);
  EXPECT_EQ(relay.find("callsToday")->int_if(), 2) << json::to_text(relay);
  EXPECT_EQ(relay.find("lastCallStatus")->string_if(), "success");
  EXPECT_EQ(provider_view("id", direct_id).find("callsToday")->int_if(), 1);
  EXPECT_EQ(provider_view("displayName", "OpenAI-compatible 兼容接口").find("callsToday")->int_if(), 0);
  // The status says what answers buyers now, with that route's last call.
  const json::Value routed = status();
  EXPECT_EQ(routed.find("readinessReason")->string_if(), "「AI 服务」中已通过连接测试的文字模型正在接待客户");
  EXPECT_EQ(routed.find("lastCallOperation")->string_if(), "customer_incoming") << json::to_text(routed);
  EXPECT_NE(routed.find("lastCallAt")->string_if().value_or("none"), own_last);
  EXPECT_EQ(routed.find("lastCallAt")->string_if(), relay.find("lastCallAt")->string_if());
}

// A second provider offers the same model id (not for customer replies):
// its successful test after the route's failed reply to a buyer is no call
// of what answers buyers, so the customer status still reads the failure.
TEST(ConnectionTestsInvoke, TheCustomerStatusReadsTheLastCallOfTheRoutesOwnProvider) {
  testing::FakeOpenAiServer other_server;
  other_server.on("POST", "/chat/completions", FakeAnswer::chat("可用", 4, 1, "chat-1"));
  DirectModelHome direct;
  testing::InvokeHome& home = direct.home;
  testing::FakeOpenAiServer& route_server = direct.server;
  const std::string& route_model = direct.model_id;
  ASSERT_EQ(home.invoke("test_ai_model_connection", R"({"modelProfileId":")" + route_model + R"("})")
                .find("ok")
                ->bool_if(),
            true);
  const json::Value providers = home.invoke(
      "save_ai_provider_profile", R"({"input":{"id":null,"displayName":"备用中转","protocol":"openai_compatible",)"
                                  R"("baseUrl":")" + other_server.base_url() +
                                      R"(","description":"","providerKind":"relay","enabled":true}})");
  const std::string other_id(
      *find_by(*providers.find("providers"), "displayName", "备用中转")->find("id")->string_if());
  save_key(home, other_id, "sk-other-5e1c");
  const json::Value models =
      home.invoke("save_ai_model_profile",
                  R"({"input":{"providerId":")" + other_id + R"(","modelId":"chat-1","displayName":"备用",)"
                  R"("description":"","modelType":"text","capabilities":["text"],"callScopes":[],"enabled":true}})");
  std::string other_model;
  for (const json::Value& model : models.find("models")->as_array()) {
    if (model.find("providerId")->string_if() == other_id) other_model = *model.find("id")->string_if();
  }
  ASSERT_FALSE(other_model.empty());
  home.invoke("save_ai_model_key", R"({"input":{"modelProfileId":")" + other_model + R"(","apiKey":")" +
                                       std::string(kModelKey) + R"(","clear":false}})");

  const auto route_model_view = [&] {
    return *find_by(*home.invoke("get_ai_model_center", "{}").find("models"), "id", route_model);
  };
  EXPECT_TRUE(route_model_view().find("lastCallErrorKind")->is_null()) << json::to_text(route_model_view());

  // The route's service fails a buyer's reply; then the other model passes its test.
  route_server.on("POST", "/chat/completions", FakeAnswer::error(500, "upstream down"));
  home.invoke("simulate_incoming", R"({"input":{"store_id":"s1","customer_name":"小王","text":"这个茶叶怎么泡"}})");
  // The route's model names how its newest call failed; its own test, which
  // passed, leaves no failure of its own.
  const json::Value failed_model = route_model_view();
  EXPECT_EQ(failed_model.find("lastCallStatus")->string_if(), "failed") << json::to_text(failed_model);
  EXPECT_EQ(failed_model.find("lastCallErrorKind")->string_if(), "provider_error") << json::to_text(failed_model);
  EXPECT_TRUE(failed_model.find("lastErrorKind")->is_null()) << json::to_text(failed_model);
  ASSERT_EQ(home.invoke("test_ai_model_connection", R"({"modelProfileId":")" + other_model + R"("})")
                .find("ok")
                ->bool_if(),
            true);

  const json::Value status = home.invoke("get_customer_ai_model_status", "{}");
  EXPECT_EQ(status.find("readinessReason")->string_if(), std::string(kRouteFailingReason));
  EXPECT_EQ(status.find("lastCallStatus")->string_if(), "failed") << json::to_text(status);
  EXPECT_EQ(status.find("lastCallOperation")->string_if(), "customer_incoming") << json::to_text(status);
}

// A service that answers a chat call with tens of megabytes: the call fails
// once the text client's bound is passed, so neither the model test nor a
// buyer's reply takes it, and the buyer's message waits for the seller.
TEST(ConnectionTestsInvoke, AnAnswerPastTheTextBoundIsAFailedCallAndNoReply) {
  DirectModelHome direct(10000);
  testing::FakeOpenAiServer& server = direct.server;
  testing::InvokeHome& home = direct.home;
  const std::string test_model = R"({"modelProfileId":")" + direct.model_id + R"("})";
  ASSERT_EQ(home.invoke("test_ai_model_connection", test_model).find("ok")->bool_if(), true);

  // Both ways a body ends: a declared length past the bound, and an answer
  // with no length that simply goes on.
  const std::string flood(net::kTextModelAnswerMaxBytes + 1, 'a');
  for (const FakeAnswer& answer : {FakeAnswer::chat(flood, 4, 1, "chat-1"),
                                   FakeAnswer::chat(flood, 4, 1, "chat-1").close_delimited()}) {
    server.on("POST", "/chat/completions", answer);
    const json::Value snapshot = home.invoke(
        "simulate_incoming", R"({"input":{"store_id":"s1","customer_name":"小王","text":"这个茶叶怎么泡"}})");
    for (const json::Value& message : snapshot.find("messages")->as_array()) {
      EXPECT_LT(message.find("text")->string_if().value_or("").size(), 1000u);
    }
    const json::Value status = home.invoke("get_customer_ai_model_status", "{}");
    EXPECT_EQ(status.find("lastCallStatus")->string_if(), "failed") << json::to_text(status);
  }

  const json::Value tested = home.invoke("test_ai_model_connection", test_model);
  EXPECT_EQ(tested.find("ok")->bool_if(), false) << json::to_text(tested);
  EXPECT_NE(tested.find("message")->string_if().value_or("").find("上限"), std::string::npos) << json::to_text(tested);
}

// A service's content filter stops a reply where it found something to
// refuse and keeps what came before ("finish_reason": "content_filter"): the
// buyer gets the whole sentences of that, or none of it, never the half
// sentence the filter left.
TEST(ConnectionTestsInvoke, AReplyCutByTheContentFilterKeepsOnlyWholeSentences) {
  DirectModelHome direct;
  const std::string test_model = R"({"modelProfileId":")" + direct.model_id + R"("})";
  ASSERT_EQ(direct.home.invoke("test_ai_model_connection", test_model).find("ok")->bool_if(), true);
  const auto cut_answer = [](std::string_view content) {
    return FakeAnswer::json(200, json::to_text(json::Value::object(
                                     {{"choices", json::Array{json::Value::object(
                                                      {{"finish_reason", "content_filter"},
                                                       {"message", json::Value::object({{"content", content}})}})}},
                                      {"usage", json::Value::object({{"completion_tokens", 20}, {"prompt_tokens", 90}})}})));
  };
  struct Case {
    std::string_view content;
    std::optional<std::string_view> sent;  // none: the model's text is not sent at all
  };
  const Case cases[] = {
      {"您好，这款茶用八十度的水冲泡就好。冲泡的时候可以先", "您好，这款茶用八十度的水冲泡就好。"},
      {"您好，这款茶用八十度的水冲", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    direct.server.on("POST", "/chat/completions", cut_answer(c.content));
    const std::string buyer = std::to_string(++n);
    const json::Value snapshot = direct.home.invoke(
        "simulate_incoming", R"({"input":{"store_id":"s1","customer_name":"小王)" + buyer +
                                 R"(","conversation_id":"c-filter-)" + buyer + R"(","text":"这个茶叶怎么泡"}})");
    const json::Value& reply = snapshot.find("messages")->as_array().back();
    const std::string text(reply.find("text")->string_if().value_or(""));
    if (c.sent) {
      EXPECT_EQ(text, *c.sent) << json::to_text(reply);
    } else {
      EXPECT_EQ(text.find("八十度的水冲"), std::string::npos) << json::to_text(reply);
    }
  }
}

// A service that is reached but answers without any text failed on its own
// side: the model test and a buyer's call name it the provider's failure,
// not a network one ("网络连接失败 · 连不上服务商" on the page) that would
// send the seller to check a network that works.
TEST(ConnectionTestsInvoke, AnAnswerWithoutTextIsNoNetworkFailure) {
  DirectModelHome direct;
  testing::FakeOpenAiServer& server = direct.server;
  testing::InvokeHome& home = direct.home;
  const std::string test_model = R"({"modelProfileId":")" + direct.model_id + R"("})";

  const FakeAnswer reasoning_only = FakeAnswer::json(
      200, R"({"choices":[{"finish_reason":"length","message":{"content":"","reasoning_content":" "}}]})");
  for (const FakeAnswer& answer : {FakeAnswer::chat(" "), reasoning_only}) {
    // A passed test makes the model the one that answers buyers.
    server.on("POST", "/chat/completions", FakeAnswer::chat("可用", 4, 1, "chat-1"));
    ASSERT_EQ(home.invoke("test_ai_model_connection", test_model).find("ok")->bool_if(), true);
    server.on("POST", "/chat/completions", answer);
    home.invoke("simulate_incoming", R"({"input":{"store_id":"s1","customer_name":"小王","text":"这个茶叶怎么泡"}})");
    const json::Value status = home.invoke("get_customer_ai_model_status", "{}");
    EXPECT_EQ(status.find("lastCallErrorKind")->string_if(), "provider_error") << json::to_text(status);

    const json::Value tested = home.invoke("test_ai_model_connection", test_model);
    EXPECT_NE(tested.find("message")->string_if().value_or("").find("已连接，但"), std::string::npos)
        << json::to_text(tested);
    EXPECT_EQ(tested.find("errorKind")->string_if(), "provider_error") << json::to_text(tested);
    const json::Value model = home.invoke("get_ai_model_center", "{}").find("models")->as_array()[0];
    EXPECT_EQ(model.find("lastErrorKind")->string_if(), "provider_error") << json::to_text(model);
    EXPECT_EQ(model.find("healthState")->string_if(), "unavailable");
  }
}

// A relay that answers a buyer's call with HTTP 200 and an error object in
// place of the choices: the call is on record with the kind its own words
// give (a spent quota), not as a connected service that sent no text, and
// the buyer is sent no word of the error.
TEST(ConnectionTestsInvoke, AQuotaRefusedAtHttp200IsOnRecordAsSuch) {
  DirectModelHome direct;
  testing::InvokeHome& home = direct.home;
  const std::string test_model = R"({"modelProfileId":")" + direct.model_id + R"("})";
  ASSERT_EQ(home.invoke("test_ai_model_connection", test_model).find("ok")->bool_if(), true);
  direct.server.on("POST", "/chat/completions",
                   FakeAnswer::json(200, R"({"error":{"message":"You exceeded your current quota"}})"));
  const json::Value snapshot = home.invoke(
      "simulate_incoming", R"({"input":{"store_id":"s1","customer_name":"小王","text":"这个茶叶怎么泡"}})");
  for (const json::Value& message : snapshot.find("messages")->as_array()) {
    EXPECT_EQ(message.find("text")->string_if().value_or("").find("quota"), std::string::npos)
        << json::to_text(message);
  }
  const json::Value status = home.invoke("get_customer_ai_model_status", "{}");
  EXPECT_EQ(status.find("lastCallStatus")->string_if(), "failed") << json::to_text(status);
  EXPECT_EQ(status.find("lastCallErrorKind")->string_if(), "quota_exceeded") << json::to_text(status);
}

// A tested direct model whose key the service then refuses stays the route
// (only a connection test moves its health), so every buyer message calls
// it again. Each call is on record as refused, with no tokens, nothing of it
// is billed, and the seller is told the calls fail, not that the model
// answers buyers; a new key that passes its test makes it answer again.
TEST(ConnectionTestsInvoke, ARefusedKeyIsToldAndNotBilledWhileTheRouteStands) {
  DirectModelHome direct;
  testing::FakeOpenAiServer& server = direct.server;
  testing::InvokeHome& home = direct.home;
  const std::string test_model = R"({"modelProfileId":")" + direct.model_id + R"("})";
  ASSERT_EQ(home.invoke("test_ai_model_connection", test_model).find("ok")->bool_if(), true);

  server.on("POST", "/chat/completions",
            FakeAnswer::error(401, "令牌 " + std::string(kProviderKey) + " 已失效，请重新获取"));
  for (std::string_view text : {"这个茶叶怎么泡", "什么时候发货"}) {
    home.invoke("simulate_incoming",
                R"({"input":{"store_id":"s1","customer_name":"小王","text":")" + std::string(text) + R"("}})");
  }
  EXPECT_EQ(server.request_count(), 3u);

  db::DbConnection connection =
      testing::open_file(home.path() / "data" / "app.lumora.workstation" / "kestrelon.sqlite3");
  EXPECT_EQ(testing::dump_rows(connection,
                               "SELECT status, error_kind, total_tokens FROM ai_model_call_records "
                               "WHERE operation = 'customer_incoming' ORDER BY rowid"),
            "t:failed|t:key_invalid|i:0|\nt:failed|t:key_invalid|i:0|\n");
  EXPECT_EQ(testing::dump_rows(connection, "SELECT COUNT(*) FROM audit_events WHERE detail_json LIKE '%" +
                                               std::string(kProviderKey) + "%'"),
            "i:0|\n");
  const json::Value usage = *home.invoke("get_ai_billing", "{}").find("usage");
  EXPECT_EQ(usage.find("modelCallsTotal")->int_if(), 0) << json::to_text(usage);
  EXPECT_EQ(usage.find("totalTokens")->int_if(), 0) << json::to_text(usage);
  const json::Value model = home.invoke("get_ai_model_center", "{}").find("models")->as_array()[0];
  EXPECT_EQ(model.find("healthState")->string_if(), "healthy") << json::to_text(model);
  EXPECT_EQ(model.find("lastCallErrorKind")->string_if(), "key_invalid") << json::to_text(model);
  EXPECT_EQ(model.find("tokensToday")->int_if(), 5) << json::to_text(model);

  json::Value status = home.invoke("get_customer_ai_model_status", "{}");
  EXPECT_EQ(status.find("lastCallErrorKind")->string_if(), "key_invalid") << json::to_text(status);
  EXPECT_EQ(status.find("readinessReason")->string_if(), std::string(kRouteFailingReason));

  save_key(home, direct.provider_id, "sk-provider-renewed-5d0a");
  server.on("POST", "/chat/completions", FakeAnswer::chat("可用", 4, 1, "chat-1"));
  ASSERT_EQ(home.invoke("test_ai_model_connection", test_model).find("ok")->bool_if(), true);
  status = home.invoke("get_customer_ai_model_status", "{}");
  EXPECT_EQ(status.find("lastCallStatus")->string_if(), "success") << json::to_text(status);
  EXPECT_EQ(status.find("readinessReason")->string_if(), "「AI 服务」中已通过连接测试的文字模型正在接待客户");
}

// A reply the quality check turns back is written again with a second call.
// Both calls were made and paid for: each is on the model's record with its
// own tokens, so the model centre's figures and the billing agree.
TEST(ConnectionTestsInvoke, BothCallsOfARewrittenReplyAreOnRecord) {
  DirectModelHome direct;
  testing::FakeOpenAiServer& server = direct.server;
  testing::InvokeHome& home = direct.home;
  ASSERT_EQ(home.invoke("test_ai_model_connection", R"({"modelProfileId":")" + direct.model_id + R"("})")
                .find("ok")
                ->bool_if(),
            true);

  server.enqueue("POST", "/chat/completions", FakeAnswer::chat("亲，保证明天发货，百分之百能到哦。", 100, 20, "chat-1"));
  server.enqueue("POST", "/chat/completions",
                 FakeAnswer::chat("亲，付款后我们会尽快安排发货，具体以订单页显示为准。", 110, 30, "chat-1"));
  const json::Value snapshot = home.invoke(
      "simulate_incoming", R"({"input":{"store_id":"s1","customer_name":"小李","text":"什么时候发货"}})");
  ASSERT_EQ(snapshot.find("messages")->as_array().back().find("text")->string_if(),
            "亲，付款后我们会尽快安排发货，具体以订单页显示为准。");
  ASSERT_EQ(server.request_count(), 3u);

  db::DbConnection connection =
      testing::open_file(home.path() / "data" / "app.lumora.workstation" / "kestrelon.sqlite3");
  EXPECT_EQ(testing::dump_rows(connection,
                               "SELECT status, total_tokens FROM ai_model_call_records "
                               "WHERE operation = 'customer_incoming' ORDER BY rowid"),
            "t:success|i:120|\nt:success|i:140|\n");
  const json::Value model = home.invoke("get_ai_model_center", "{}").find("models")->as_array()[0];
  EXPECT_EQ(model.find("callsToday")->int_if(), 3) << json::to_text(model);
  EXPECT_EQ(model.find("tokensToday")->int_if(), 5 + 260) << json::to_text(model);
  const json::Value usage = *home.invoke("get_ai_billing", "{}").find("usage");
  EXPECT_EQ(usage.find("totalTokens")->int_if(), 260) << json::to_text(usage);
}

// An image service that answers a refused or unpaid request with a 2xx
// holding only an error sent no picture: the image model's test fails with
// the service's words and the model is not shown as working; so does a web
// page, where no image call can succeed. A 2xx with an image list, or any
// other body, still passes.
TEST(ConnectionTestsInvoke, AnImageAnswerHoldingOnlyAnErrorOrBrokenOffFailsTheTest) {
  testing::FakeOpenAiServer server;
  testing::InvokeHome home(json::Value::object({{"ai.image_test_client.total_ms", 5000}}));
  const std::string provider_id =
      save_provider_with_model(home, server.base_url(), "direct", "图片站", "chat-1", "客服").first;
  save_key(home, provider_id, kProviderKey);
  const json::Value models =
      home.invoke("save_ai_model_profile",
                  R"({"input":{"providerId":")" + provider_id + R"(","modelId":"flux-1","displayName":"生图",)"
                  R"("description":"","modelType":"image_generation","capabilities":["image_generation"],)"
                  R"("callScopes":["image_generation"],"enabled":true}})");
  const std::string image_model(*find_by(*models.find("models"), "displayName", "生图")->find("id")->string_if());

  struct Case {
    FakeAnswer answer;
    std::optional<std::string_view> failure;  // none: the test passes
  };
  const Case cases[] = {
      {FakeAnswer::json(200, R"({"error":{"message":"账户余额不足，请充值后再试","type":"insufficient_quota"}})"),
       "图片服务返回 HTTP 200 OK: 账户余额不足，请充值后再试"},
      {FakeAnswer::json(200, R"({"data":[{"url":"http://127.0.0.1/x.png"}],"error":{"message":"ignored"}})"),
       std::nullopt},
      {FakeAnswer::json(200, R"({"code":30001,"msg":"账户已欠费","data":null})"), "图片服务返回 HTTP 200 OK: 账户已欠费"},
      {FakeAnswer::json(200, R"({"code":30001,"msg":"账户已欠费"})"), "图片服务返回 HTTP 200 OK: 账户已欠费"},
      {FakeAnswer::json(200, R"({"message":"该模型已下线"})"), "图片服务返回 HTTP 200 OK: 该模型已下线"},
      {FakeAnswer::json(200, R"({"error":null,"created":1})"), std::nullopt},
      {FakeAnswer::text(201, "accepted"), std::nullopt},
      // The site's front page at an address without its API path.
      {FakeAnswer::text(200, "<!DOCTYPE html><html><body>欢迎来到控制台</body></html>"),
       "图片模型测试未通过：HTTP 200 OK，服务返回的是网页，不是图片接口的回答；请检查 API 地址"},
      // A success whose answer breaks off after its first bytes: no picture came.
      {FakeAnswer::json(200, R"({"data":[{"b64_json":"iVBORw0KGgo)").declaring(1 << 20),
       "图片模型测试未通过：HTTP 200 OK，但回答没有完整收到："},
  };
  for (const Case& c : cases) {
    server.on("POST", "/images/generations", c.answer);
    const json::Value tested = home.invoke("test_ai_model_connection", R"({"modelProfileId":")" + image_model + R"("})");
    const json::Value model = *find_by(*home.invoke("get_ai_model_center", "{}").find("models"), "id", image_model);
    if (c.failure) {
      EXPECT_EQ(tested.find("ok")->bool_if(), false) << json::to_text(tested);
      const std::string message(tested.find("message")->string_if().value_or(""));
      // A text ending in "：" is followed by the transfer's own words.
      if (c.failure->ends_with("：")) {
        EXPECT_TRUE(message.starts_with(*c.failure) && message.size() > c.failure->size()) << message;
      } else {
        EXPECT_EQ(message, *c.failure);
      }
      EXPECT_EQ(model.find("healthState")->string_if(), "unavailable") << json::to_text(model);
    } else {
      EXPECT_EQ(tested.find("ok")->bool_if(), true) << json::to_text(tested);
      EXPECT_EQ(model.find("healthState")->string_if(), "healthy") << json::to_text(model);
    }
  }
}

// A relay's usage block with counts below zero or past anything one call can
// use: the call counts them as not reported, so neither the model centre nor
// the day's usage shows a negative or wrapped-around figure.
TEST(ConnectionTestsInvoke, AGarbageUsageCountIsNotTakenAsTheCallsTokens) {
  struct Case {
    std::string_view name;
    std::string_view usage;
    std::int64_t tested_total;  // the test's own record: what stands once the garbage is dropped
  };
  const Case cases[] = {
      {"below zero", R"({"prompt_tokens":-1000,"completion_tokens":-50,"total_tokens":-1050})", 0},
      {"past any call", R"({"prompt_tokens":9223372036854775807,"completion_tokens":5,"total_tokens":-5})", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectModelHome direct;
    testing::InvokeHome& home = direct.home;
    direct.server.on("POST", "/chat/completions",
                     FakeAnswer::json(200, R"({"model":"chat-1","choices":[{"index":0,"finish_reason":"stop",)"
                                           R"("message":{"role":"assistant","content":"可用"}}],"usage":)" +
                                               std::string(c.usage) + "}"));
    const std::string test_model = R"({"modelProfileId":")" + direct.model_id + R"("})";
    ASSERT_EQ(home.invoke("test_ai_model_connection", test_model).find("ok")->bool_if(), true);
    const json::Value model = home.invoke("get_ai_model_center", "{}").find("models")->as_array()[0];
    EXPECT_EQ(model.find("tokensToday")->int_if(), c.tested_total) << json::to_text(model);

    // Twice, so a sum of two garbage counts would show too.
    for (int i = 0; i < 2; ++i) {
      home.invoke("simulate_incoming", R"({"input":{"store_id":"s1","customer_name":"小王","text":"这个茶叶怎么泡"}})");
    }
    const json::Value center = home.invoke("get_ai_model_center", "{}");
    for (const json::Value& call : center.find("recentCalls")->as_array()) {
      for (std::string_view field : {"promptTokens", "completionTokens", "totalTokens"}) {
        const std::int64_t count = call.find(field)->int_if().value_or(-1);
        EXPECT_TRUE(count >= 0 && count < 1000) << field << ": " << json::to_text(call);
      }
    }
    const json::Value usage = *home.invoke("get_ai_billing", "{}").find("usage");
    EXPECT_EQ(usage.find("modelCallsToday")->int_if(), 2) << json::to_text(usage);
    for (std::string_view field : {"todayPromptTokens", "todayCompletionTokens", "todayTotalTokens", "totalTokens"}) {
      const std::int64_t count = usage.find(field)->int_if().value_or(-1);
      EXPECT_TRUE(count >= 0 && count < 1000) << field << ": " << json::to_text(usage);
    }
  }
}

// A relay's framing of a sound answer or of no answer at all: a byte order
// mark before good JSON is the model's answer (the test passes and the buyer
// gets the reply); a streamed answer where a plain one was asked for is the
// relay's setting to change, not the service's passing server failure
// ("服务商暂时故障" on the page, which waiting would never mend); a web page
// is an address to check, told in words and not by the parser's complaint.
TEST(ConnectionTestsInvoke, ARelaysFramingIsReadForWhatItIs) {
  struct Case {
    std::string_view name;
    FakeAnswer answer;
    std::optional<std::string_view> error_kind;  // none: the test passes and the buyer is answered
    std::string_view words = {};                 // in the failure text
    std::string_view absent = {};                // nowhere in the failure text
  };
  // A redirect to a sign-in page that carries the key in its address, the
  // key straddling where the quoted address is cut.
  const std::string sign_in = "http://127.0.0.1:9/" + std::string(80, 'a') + "?token=" + std::string(kProviderKey);
  const Case cases[] = {
      {"a byte order mark before the answer",
       FakeAnswer::json(200, "\xEF\xBB\xBF" R"({"model":"chat-1","choices":[{"index":0,"finish_reason":"stop",)"
                             R"("message":{"role":"assistant","content":"您好，这款茶用八十度的水冲泡就好。"}}]})"),
       std::nullopt},
      {"a streamed answer",
       FakeAnswer::text(200, "data: {\"choices\":[{\"delta\":{\"content\":\"可用\"}}]}\n\ndata: [DONE]\n\n",
                        "text/event-stream"),
       "provider_error", "流式回答"},
      {"the site's front page",
       FakeAnswer::text(200, "<!DOCTYPE html><html><head><title>控制台</title></head><body></body></html>"),
       "provider_error", "HTTP 200 OK，服务返回的是网页，不是模型接口的 JSON 回答；请检查 API 地址"},
      {"a redirect whose address holds the key", FakeAnswer::redirect(307, sign_in), "provider_error",
       "HTTP 307 Temporary Redirect，服务把请求转到了 http://127.0.0.1:9/aaa", kProviderKey.substr(0, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectModelHome direct;
    testing::InvokeHome& home = direct.home;
    direct.server.on("POST", "/chat/completions", c.answer);
    const json::Value tested = home.invoke("test_ai_model_connection", R"({"modelProfileId":")" + direct.model_id + R"("})");
    const json::Value model = home.invoke("get_ai_model_center", "{}").find("models")->as_array()[0];
    if (c.error_kind) {
      EXPECT_EQ(tested.find("ok")->bool_if(), false) << json::to_text(tested);
      EXPECT_EQ(tested.find("errorKind")->string_if(), *c.error_kind) << json::to_text(tested);
      EXPECT_EQ(model.find("lastErrorKind")->string_if(), *c.error_kind) << json::to_text(model);
      EXPECT_NE(tested.find("message")->string_if().value_or("").find(c.words), std::string::npos)
          << json::to_text(tested);
      if (!c.absent.empty()) {
        EXPECT_EQ(json::to_text(tested).find(c.absent), std::string::npos) << json::to_text(tested);
        EXPECT_EQ(json::to_text(model).find(c.absent), std::string::npos) << json::to_text(model);
      }
      continue;
    }
    EXPECT_EQ(tested.find("ok")->bool_if(), true) << json::to_text(tested);
    EXPECT_EQ(model.find("healthState")->string_if(), "healthy") << json::to_text(model);
    const json::Value snapshot = home.invoke(
        "simulate_incoming", R"({"input":{"store_id":"s1","customer_name":"小王","text":"这个茶叶怎么泡"}})");
    const json::Value& reply = snapshot.find("messages")->as_array().back();
    EXPECT_EQ(reply.find("text")->string_if(), "您好，这款茶用八十度的水冲泡就好。") << json::to_text(reply);
  }
}

}  // namespace
}  // namespace lumora::ai_model_center
