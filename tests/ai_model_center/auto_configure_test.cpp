// One-key auto-configuration against several fake services: probing order
// (first 2xx wins, later services never see the key), the provider profile
// (new or reused by address), the stored key, the picked models and the
// media settings.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ai_model_center/auto_configure.h"
#include "ai_model_center/model_keys.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "connection_tests_invoke.h"
#include "fakes/fake_openai_server.h"
#include "model_center_app.h"
#include "platform/paths.h"
#include "support/file_probe.h"

namespace lumora::ai_model_center {
namespace {

using testing::FakeAnswer;
using Ids = std::vector<std::string>;

constexpr std::string_view kKey = "sk-auto-configure-5e3a90";

FakeAnswer models_answer(const Ids& ids) {
  json::Array data;
  for (const std::string& id : ids) data.push_back(json::Value::object({{"id", id}, {"object", "model"}}));
  return FakeAnswer::json(200, json::to_text(json::Value::object({{"data", json::Value(std::move(data))}})));
}

TEST(PickModelId, WholeMatchesFirstThenContainmentInPreferenceOrder) {
  struct Case {
    std::string_view name;
    Ids offered;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"preference order, not list order", {"deepseek-chat", "deepseek-v4-pro"}, "deepseek-v4-pro"},
      {"letter case as offered", {"DeepSeek-Chat"}, "DeepSeek-Chat"},
      {"whole match beats an earlier containment", {"pro/deepseek-ai/deepseek-v3", "gpt-4o-mini"}, "gpt-4o-mini"},
      {"containment when nothing matches whole", {"Pro/DeepSeek-AI/DeepSeek-V3"}, "Pro/DeepSeek-AI/DeepSeek-V3"},
      {"nothing", {"llama3", "mistral"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick_model_id(c.offered, preferred_text_models()), c.text);
  }
  EXPECT_EQ(pick_model_id({"qwen/qwen3-vl-30b-a3b-instruct", "gpt-4o"}, preferred_vision_models()),
            "qwen/qwen3-vl-30b-a3b-instruct");
}

class AutoConfigure : public testing::ModelCenterApp {
 protected:
  void SetUp() override {
    ModelCenterApp::SetUp();
    for (int i = 0; i < 4; ++i) servers_.push_back(std::make_unique<testing::FakeOpenAiServer>());
    services_.candidates = {
        {"硅基流动", servers_[0]->base_url("/siliconflow/v1")},
        {"DeepSeek", servers_[1]->base_url()},
        {"Zavri 中转站", servers_[2]->base_url()},
        {"OpenAI", servers_[3]->base_url()},
    };
    services_.probe_timeouts = {std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)};
    for (auto& server : servers_) server->on("GET", "/models", FakeAnswer::error(401, "invalid key"));
  }
  Result<AiModelCenterView> run(std::string_view key) { return auto_configure_ai_key(state(), key, services_); }
  std::vector<std::size_t> request_counts() const {
    std::vector<std::size_t> counts;
    for (const auto& server : servers_) counts.push_back(server->request_count());
    return counts;
  }
  std::string lines(std::string_view sql) {
    std::string text = rows(sql);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string media_settings() { return lines("SELECT media_base_url, vision_model, image_model FROM settings"); }
  std::optional<std::string> media_key() { return *command::media_api_key(state()); }
  ModelKeyContainer keys() { return *load_model_keys(state()); }

  std::vector<std::unique_ptr<testing::FakeOpenAiServer>> servers_;
  AutoConfigureServices services_;
};

TEST_F(AutoConfigure, BlankKeyIsRefusedBeforeAnyRequest) {
  auto refused = run(" \u3000 ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "API Key不能为空");
  EXPECT_EQ(request_counts(), (std::vector<std::size_t>{0, 0, 0, 0}));
}

TEST_F(AutoConfigure, RefusedByTheFirstServiceTheDeepSeekRowIsReused) {
  exec("UPDATE ai_provider_profiles SET base_url = '" + services_.candidates[1].base_url + "' WHERE id = 'deepseek'");
  servers_[1]->on("GET", "/models", models_answer({"deepseek-chat", "deepseek-v4-pro"}));
  // A success with the key the row had before.
  exec("INSERT INTO ai_model_call_records (id, request_id, provider, model, operation, status, created_at) "
       "VALUES ('call-old', 'r', 'deepseek', 'deepseek-chat', 'customer_incoming', 'success', "
       "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
  const std::string media_before = media_settings();

  auto view = run("  " + std::string(kKey) + "\t");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(request_counts(), (std::vector<std::size_t>{1, 1, 0, 0}));
  for (int i : {0, 1}) {
    const auto probe = servers_[i]->last_request();
    EXPECT_EQ(probe.method, "GET");
    EXPECT_EQ(probe.header("Authorization"), "Bearer " + std::string(kKey));
    EXPECT_EQ(probe.header("User-Agent"), "RivedIzoduredu/1.0");
  }
  EXPECT_EQ(servers_[0]->last_request().path, "/siliconflow/v1/models");

  EXPECT_EQ(keys().at("ai-provider:deepseek"), kKey);
  EXPECT_EQ(lines("SELECT COUNT(*) FROM ai_provider_profiles"), "3");
  const AiProviderProfileView& deepseek = *std::find_if(
      view->providers.begin(), view->providers.end(), [](const auto& p) { return p.id == "deepseek"; });
  EXPECT_EQ(deepseek.display_name, "DeepSeek");
  EXPECT_EQ(deepseek.description, "一键自动配置");
  EXPECT_EQ(deepseek.provider_kind, AiProviderKind::kRelay);
  EXPECT_TRUE(deepseek.key_configured);
  // The new key has made no call yet.
  EXPECT_EQ(deepseek.last_call_status, std::nullopt);
  EXPECT_EQ(deepseek.calls_today, 1);
  ASSERT_EQ(view->models.size(), 1u);
  EXPECT_EQ(view->models[0].model_id, "deepseek-v4-pro");
  EXPECT_EQ(view->models[0].display_name, "DeepSeek 文字模型");
  EXPECT_EQ(view->models[0].description, "自动配置：客服回复与知识库");
  // No vision or image model: the media settings and media key stay.
  EXPECT_EQ(media_settings(), media_before);
  EXPECT_FALSE(media_key());
}

TEST_F(AutoConfigure, SiliconFlowGetsThreeModelsAndTheMediaSettingsOnceOnly) {
  servers_[0]->on("GET", "/models",
                  models_answer({"deepseek-ai/DeepSeek-V3", "qwen/qwen3-vl-30b-a3b-instruct", "Kwai-Kolors/Kolors",
                                 "BAAI/bge-m3"}));

  for (int run_number = 0; run_number < 2; ++run_number) {
    SCOPED_TRACE(run_number);
    auto view = run(kKey);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(lines("SELECT display_name, protocol, base_url, built_in, enabled FROM ai_provider_profiles "
                    "WHERE id LIKE 'custom-%'"),
              "硅基流动|openai_compatible|" + services_.candidates[0].base_url + "|0|1");
    EXPECT_EQ(lines("SELECT m.model_id, m.display_name FROM ai_model_profiles m ORDER BY m.model_id"),
              "Kwai-Kolors/Kolors|硅基流动 图片生成\ndeepseek-ai/DeepSeek-V3|硅基流动 文字模型\n"
              "qwen/qwen3-vl-30b-a3b-instruct|硅基流动 图片识别");
  }
  EXPECT_EQ(request_counts(), (std::vector<std::size_t>{2, 0, 0, 0}));
  const std::string provider_id = lines("SELECT id FROM ai_provider_profiles WHERE id LIKE 'custom-%'");
  EXPECT_EQ(keys().at(provider_key_entry(provider_id)), kKey);
  EXPECT_EQ(media_settings(),
            services_.candidates[0].base_url + "|qwen/qwen3-vl-30b-a3b-instruct|Kwai-Kolors/Kolors");
  EXPECT_EQ(media_key(), kKey);
  EXPECT_EQ(testing::read_bytes(state().db_path()).find(kKey), std::string::npos);
}

TEST_F(AutoConfigure, AcceptedListThatIsNotJsonGivesOnlyTheProviderAndKey) {
  servers_[0]->on("GET", "/models", FakeAnswer::dropped());
  servers_[1]->on("GET", "/models", FakeAnswer::text(502, "<html>bad gateway</html>"));
  servers_[2]->on("GET", "/models", FakeAnswer::text(200, "<html>welcome</html>"));
  const std::string media_before = media_settings();

  auto view = run(kKey);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(request_counts(), (std::vector<std::size_t>{1, 1, 1, 0}));
  EXPECT_EQ(lines("SELECT display_name FROM ai_provider_profiles WHERE id LIKE 'custom-%'"), "Zavri 中转站");
  EXPECT_TRUE(view->models.empty());
  EXPECT_EQ(keys().size(), 1u);
  EXPECT_EQ(media_settings(), media_before);
}

TEST_F(AutoConfigure, NoServiceAcceptsTheKey) {
  std::string closed_address;
  {
    testing::FakeOpenAiServer closed;
    closed_address = closed.base_url();
  }
  services_.candidates[3].base_url = closed_address;
  auto refused = run(kKey);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "这个 Key 在已知的模型服务商里都没有通过验证，请确认 Key 是否正确、是否已开通对应服务");
  EXPECT_EQ(request_counts(), (std::vector<std::size_t>{1, 1, 1, 0}));
  EXPECT_EQ(lines("SELECT COUNT(*) FROM ai_provider_profiles"), "3");
  EXPECT_TRUE(keys().empty());
}

// Offline, no service answers at all: the key was never judged, and the
// failure says that, not that the key was refused.
TEST_F(AutoConfigure, NoServiceReachableIsNotAKeyRefusal) {
  for (auto& candidate : services_.candidates) {
    testing::FakeOpenAiServer closed;
    candidate.base_url = closed.base_url();
  }
  auto unreachable = run(kKey);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), kNoCandidateReachable);
  EXPECT_EQ(lines("SELECT COUNT(*) FROM ai_provider_profiles"), "3");
  EXPECT_TRUE(keys().empty());
}

// Services that refuse the key at HTTP 200, with an error object or with a
// message alone, did not take it: the key goes to the service that lists its
// models, and nothing is configured on the ones that refused it.
// The four services a key is tried at, in their order (硅基流动, DeepSeek,
// Zavri 中转站, OpenAI), each answering its model list with its own answer,
// and a home whose settings name them.
struct ProbedServices {
  static std::vector<std::unique_ptr<testing::FakeOpenAiServer>> started(const std::array<FakeAnswer, 4>& answers) {
    std::vector<std::unique_ptr<testing::FakeOpenAiServer>> servers;
    for (const FakeAnswer& answer : answers) {
      servers.push_back(std::make_unique<testing::FakeOpenAiServer>());
      servers.back()->on("GET", "/models", answer);
    }
    return servers;
  }

  explicit ProbedServices(const std::array<FakeAnswer, 4>& answers)
      : servers(started(answers)),
        home(json::Value::object({
            {"ai.siliconflow_base_url", servers[0]->base_url("/siliconflow/v1")},
            {"ai.deepseek_base_url", servers[1]->base_url()},
            {"ai.zavri_base_url", servers[2]->base_url()},
            {"ai.openai_base_url", servers[3]->base_url()},
            {"ai.probe_client.total_ms", 5000},
        })) {}

  std::vector<std::unique_ptr<testing::FakeOpenAiServer>> servers;
  testing::InvokeHome home;
};

TEST(AutoConfigureInvoke, AKeyRefusedAtHttp200IsNoAcceptedKey) {
  // The refusals relays write at HTTP 200: an error object, a flag with a
  // message, a code and a msg beside a null list.
  const std::array<FakeAnswer, 3> refusals[] = {
      {FakeAnswer::error(401, "invalid key"),
       FakeAnswer::json(200, R"({"error":{"message":"Authentication Fails","type":"auth"}})"),
       FakeAnswer::json(200, R"({"success":false,"message":"无效的令牌"})")},
      {FakeAnswer::json(200, R"({"code":401,"msg":"无效","data":null})"),
       FakeAnswer::json(200, R"({"error":"quota exhausted","data":null})"),
       FakeAnswer::json(200, R"({"success":false,"message":"无效的令牌","data":null})")},
  };
  for (const auto& refused : refusals) {
    ProbedServices services({refused[0], refused[1], refused[2], models_answer({"gpt-4o-mini"})});
    testing::InvokeHome& home = services.home;
    const auto& servers = services.servers;
    const json::Value view = home.invoke("auto_configure_ai_key", R"({"apiKey":")" + std::string(kKey) + R"("})");
    for (const auto& server : servers) EXPECT_EQ(server->request_count(), 1u);
    std::vector<std::string> configured;
    for (const json::Value& provider : view.find("providers")->as_array()) {
      if (provider.find("keyConfigured")->bool_if() == true) {
        configured.emplace_back(*provider.find("displayName")->string_if());
      }
    }
    EXPECT_EQ(configured, std::vector<std::string>{"OpenAI"}) << json::to_text(view);
    ASSERT_EQ(view.find("models")->size(), 1u);
    EXPECT_EQ(view.find("models")->as_array()[0].find("modelId")->string_if(), "gpt-4o-mini");
  }
}

TEST(AutoConfigureInvoke, ProbesTheConfiguredServicesInOrder) {
  ProbedServices services({FakeAnswer::error(401, "invalid key"), FakeAnswer::dropped(),
                           models_answer({"gpt-4o-mini", "gpt-4o", "Qwen/Qwen-Image"}), models_answer({"gpt-4o-mini"})});
  testing::InvokeHome& home = services.home;
  const auto& servers = services.servers;

  const json::Value view = home.invoke("auto_configure_ai_key", R"({"apiKey":" )" + std::string(kKey) + R"( "})");
  EXPECT_EQ(servers[0]->request_count(), 1u);
  EXPECT_EQ(servers[1]->request_count(), 1u);
  EXPECT_EQ(servers[2]->request_count(), 1u);
  EXPECT_EQ(servers[3]->request_count(), 0u);

  const json::Value* relay = nullptr;
  for (const json::Value& provider : view.find("providers")->as_array()) {
    if (provider.find("displayName")->string_if() == "Zavri 中转站") relay = &provider;
  }
  ASSERT_NE(relay, nullptr) << json::to_text(view);
  EXPECT_EQ(relay->find("baseUrl")->string_if(), servers[2]->base_url());
  EXPECT_EQ(relay->find("keyConfigured")->bool_if(), true);
  EXPECT_EQ(relay->find("providerKind")->string_if(), "relay");
  EXPECT_EQ(view.find("models")->size(), 3u);

  // The image model re-pointed the media service at the relay.
  auto paths = platform::resolve_app_paths_for_home(home.path());
  ASSERT_TRUE(paths) << paths.error();
  db::DbConnection database = testing::open_file(paths->database_path);
  EXPECT_EQ(testing::dump_joined_rows(database, "SELECT media_base_url, vision_model, image_model FROM settings"),
            servers[2]->base_url() + "|gpt-4o|Qwen/Qwen-Image\n");
  EXPECT_EQ(json::to_text(view).find(kKey), std::string::npos);
  EXPECT_EQ(home.invoke_error("auto_configure_ai_key", R"({"apiKey":"  "})"), "API Key不能为空\n");
}

}  // namespace
}  // namespace lumora::ai_model_center
