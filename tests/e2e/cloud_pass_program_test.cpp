// The cloud pass in the real program: configured through lumora-invoke (a
// second process, which runs no pass of its own), the program passes at
// start and again a period after each pass, its status reads "connected",
// and at close the pass stops with the program, also in the middle of a
// call the service never answers.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json/json.h"
#include "fakes/fake_cloud_server.h"
#include "support/cloud_retry_pauses.h"
#include "support/desktop_program.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kImageService = "/client/image-service";
constexpr std::string_view kToken = "cloud-token-e2e-5521";

TEST(CloudPassProgram, PassesAtStartAndEachPeriodReadsConnectedAndStopsAtClose) {
  testing::TempDir home;
  testing::TempDir files;
  testing::FakeCloudServer cloud("/api");
  cloud.require_token(std::string(kToken));
  cloud.on(std::string(kImageService), testing::FakeAnswer::json(200, R"({"provided":false,"customerId":"C-9"})"));

  const auto overrides = files.path() / "service-overrides.json";
  std::ofstream(overrides) << json::to_text(
      testing::without_cloud_retry_pauses(json::Value::object({{"cloud.pass_period_ms", 400}})));
  const std::string environment = "LUMORA_SERVICE_OVERRIDES=" + overrides.string();

  const json::Value input = json::Value::object({{"input", json::Value::object({{"backendUrl", cloud.base_url()},
                                                                              {"customerCode", "C-1"},
                                                                              {"accessToken", kToken}})}});
  const testing::ProcessResult configured = testing::run_process(
      {LUMORA_INVOKE_PATH, "--home", home.path().string(), "cloud_client_configure", json::to_text(input)},
      {environment});
  ASSERT_EQ(configured.exit_code, 0) << configured.err;
  EXPECT_EQ(cloud.http().request_count(), 0u);

  testing::DesktopProgram program(home.path(), {}, {}, {environment});
  std::vector<SteadyClock::time_point> passes;
  const auto deadline = SteadyClock::now() + 60s;
  while (passes.size() < 3 && SteadyClock::now() < deadline) {
    while (passes.size() < cloud.attempts(kImageService)) passes.push_back(SteadyClock::now());
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(passes.size(), 3u);
  EXPECT_GE(passes[2] - passes[1], 390ms);

  ASSERT_TRUE(program.attach());
  auto status = program.evaluate(
      "window.__LUMORA_IPC__.invoke('cloud_client_status').then(s => s.connectionState + ' ' + s.customerId)");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->as_string(), "connected C-9");

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(30s), 0);
  const std::size_t at_close = cloud.attempts(kImageService);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(cloud.attempts(kImageService), at_close);
}

TEST(CloudPassProgram, ACloseDuringACallWithoutAnswerDoesNotWaitForIt) {
  testing::TempDir home;
  testing::TempDir files;
  testing::FakeCloudServer cloud("/api");
  cloud.require_token(std::string(kToken));
  // Taken, never answered; the request time-out is the shipped 15 s.
  cloud.on(std::string(kImageService), testing::FakeAnswer::json(200, R"({"provided":false})").delayed(10min));
  const json::Value input = json::Value::object({{"input", json::Value::object({{"backendUrl", cloud.base_url()},
                                                                              {"customerCode", "C-1"},
                                                                              {"accessToken", kToken}})}});
  ASSERT_EQ(testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string(), "cloud_client_configure",
                                  json::to_text(input)})
                .exit_code,
            0);

  testing::DesktopProgram program(home.path());
  const auto deadline = SteadyClock::now() + 60s;
  while (cloud.attempts(kImageService) == 0 && SteadyClock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(cloud.attempts(kImageService), 1u);

  program.signal(SIGTERM);
  // The whole close, the browsers included, in less time than the one
  // attempt would have held it.
  EXPECT_EQ(program.wait_exit(10s), 0);
  EXPECT_EQ(cloud.attempts(kImageService), 1u);
}

}  // namespace
}  // namespace lumora
