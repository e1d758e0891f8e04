// Requests carry nothing across a redirect, through the real command layer:
// the model service, the cloud service and the update service each answer
// 307 to another host. The program runs with a proxy listener on loopback
// in its environment, which stands for that host (a request for a name that
// is not local goes through the proxy): it hears nothing, neither the model
// chat with its key, nor the error report with the customer code and the
// client id, nor the update check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "conversations/fake_model_settings.h"
#include "fakes/fake_openai_server.h"
#include "support/cloud_retry_pauses.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::CapturedRequest;
using testing::FakeAnswer;
using testing::FakeOpenAiServer;

class RedirectInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every request is sent on to the same path on another host.
    origin_.on_request([](const CapturedRequest& request) -> std::optional<FakeAnswer> {
      return FakeAnswer::redirect(307, "http://evil.example" + request.target);
    });
    std::ofstream(overrides_) << json::to_text(
        testing::without_cloud_retry_pauses(json::Value::object({{"updateServiceAddress", origin_.url("")}})));
  }

  testing::ProcessResult invoke(std::string command, std::string arguments) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_.port());
    return testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::move(command),
                                 std::move(arguments)},
                                {"LUMORA_SERVICE_OVERRIDES=" + overrides_.string(), "http_proxy=" + proxy,
                                 "HTTP_PROXY=" + proxy, "https_proxy=" + proxy, "no_proxy=", "NO_PROXY="});
  }

  // The paths the origin was asked for.
  std::vector<std::string> origin_paths() const {
    std::vector<std::string> paths;
    for (const CapturedRequest& request : origin_.requests()) paths.push_back(request.method + " " + request.path);
    return paths;
  }

  testing::TempDir home_;
  fs::path overrides_ = home_.path() / "overrides.json";
  FakeOpenAiServer origin_;
  FakeOpenAiServer proxy_;
};

TEST_F(RedirectInvokeTest, NothingOfTheModelCloudOrUpdateRequestsReachesTheOtherHost) {
  ai_model_center::SaveSettingsInput settings =
      conversations::fake_model_settings(origin_.base_url("/v1"), "sk-redirected");
  settings.max_auto_replies = 5;
  settings.fallback_reply = "稍等。";
  const auto saved = invoke("save_settings", conversations::save_settings_arguments(settings));
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  const auto model = invoke("test_ai_provider", "{}");
  EXPECT_EQ(model.exit_code, 0) << model.err;

  const auto configured = invoke(
      "cloud_client_configure", R"({"input":{"backendUrl":")" + origin_.url("") + R"(","customerCode":"shop-007"}})");
  ASSERT_EQ(configured.exit_code, 0) << configured.err;
  const auto reported = invoke("cloud_client_report_error",
                               R"({"input":{"module":"intake","errorCode":"E1","message":"模型无响应"}})");
  EXPECT_NE(reported.exit_code, 0) << reported.out;

  const auto update = invoke("check_for_update", "{}");
  ASSERT_EQ(update.exit_code, 0) << update.err;
  EXPECT_EQ(*json::parse(update.out)->find("state"), json::Value("FAILED")) << update.out;

  // Each service was asked at its own path, and the redirect ended there.
  const std::vector<std::string> paths = origin_paths();
  for (const char* asked : {"POST /v1/chat/completions", "POST /client/report-error",
                            "GET /v1/software/updates/latest"}) {
    EXPECT_GE(std::count(paths.begin(), paths.end(), asked), 1) << asked << ": " << ::testing::PrintToString(paths);
  }
  EXPECT_EQ(proxy_.request_count(), 0u);
}

}  // namespace
}  // namespace lumora
