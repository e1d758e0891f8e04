#include "cloud_client/cloud_pass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include "ai_gateway/call_records.h"
#include "cloud_client/report_queue.h"
#include "cloud_client/shared_service_refresh.h"
#include "cloud_sync_home.h"
#include "support/cloud_retry_pauses.h"

namespace lumora::cloud_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class CloudPassTest : public CloudSyncHomeTest {
 protected:
  void add_calls(int count) {
    for (int index = 0; index < count; ++index) {
      ai_gateway::ModelCallRecord record;
      record.id = fmt::format("call-{}", index);
      record.request_id = "req";
      record.provider = "openai";
      record.model = "gpt-x";
      record.operation = "customer_incoming";
      record.status = "success";
      record.created_at = fmt::format("2026-12-18T08:00:0{}Z", index);
      ASSERT_TRUE(ai_gateway::insert_model_call_record(connection_, record));
    }
  }

  void lend_service() {
    cloud_.on(std::string(kImageServicePath),
              testing::FakeAnswer::json(
                  200, R"({"data":{"provided":true,"apiKey":"shared-key-42","imageModel":"m","customerId":"C7"}})"));
  }

  // Runs the periodic pass with one error report queued, which the service
  // answers with `answer`; once the report arrived, asks the pass to stop.
  // Answers how long the pass took to end after the stop.
  SteadyClock::duration stop_once_a_report_arrives(testing::FakeAnswer answer) {
    EXPECT_TRUE(enqueue_cloud_report(state(), new_cloud_queue_entry("error", "error:x:1", json::Value::object())));
    cloud_.on(std::string(kErrorReportPath), std::move(answer));
    StopSignal stop;
    std::thread loop([&] { run_cloud_pass_loop(state(), stop); });
    const auto deadline = SteadyClock::now() + 20s;
    while (cloud_.attempts(kErrorReportPath) == 0 && SteadyClock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(cloud_.attempts(kErrorReportPath), 1u);
    const auto asked = SteadyClock::now();
    stop.request();
    loop.join();
    return SteadyClock::now() - asked;
  }

  CloudClientStatus pass() {
    auto status = run_cloud_pass(state(), no_pause());
    EXPECT_TRUE(status) << status.error();
    return status.value_or(CloudClientStatus{});
  }
};

TEST_F(CloudPassTest, TheFirstPassLearnsTheCustomerAndTheNextSendsItsUsage) {
  ASSERT_NO_FATAL_FAILURE(add_calls(3));
  lend_service();

  const CloudClientStatus first = pass();
  EXPECT_EQ(first.customer_id, "C7");
  EXPECT_EQ(first.connection_state, "connected");
  EXPECT_TRUE(cloud_.usage_keys().empty());
  EXPECT_EQ(load_shared_media_api_key(state()), "shared-key-42");

  const CloudClientStatus second = pass();
  EXPECT_EQ(cloud_.usage_keys(), (std::vector<std::string>{"local:C7:call-0", "local:C7:call-1", "local:C7:call-2"}));
  EXPECT_EQ(second.queued_count, 0u);
  EXPECT_EQ(second.connection_state, "connected");
  EXPECT_FALSE(fs::exists(cloud_queue_path(state().paths())));
  EXPECT_EQ(cloud_.attempts(kImageServicePath), 2u);
}

TEST_F(CloudPassTest, ReportsWaitWhileTheServiceFailsAndGoOnceItIsBack) {
  set_customer_id("C7");
  ASSERT_NO_FATAL_FAILURE(add_calls(3));
  for (std::string_view path : {kUsageReportPath, kImageServicePath}) {
    cloud_.on(std::string(path), testing::FakeAnswer::json(503, R"({"message":"maintenance"})"));
  }

  const CloudClientStatus down = pass();
  EXPECT_EQ(down.queued_count, 3u);
  EXPECT_EQ(down.connection_state, "offline");
  EXPECT_EQ(down.last_error, "云端请求失败（HTTP 503，server_error）：maintenance");
  // The flush stopped at the first failing report: four tries of it only.
  EXPECT_EQ(cloud_.attempts(kUsageReportPath), 4u);

  cloud_.reset();
  const CloudClientStatus back = pass();
  EXPECT_EQ(back.queued_count, 0u);
  EXPECT_EQ(back.connection_state, "connected");
  EXPECT_EQ(back.last_error, std::nullopt);
  EXPECT_EQ(cloud_.usage_keys().size(), 3u);
}

TEST_F(CloudPassTest, APassThatCannotStartSendsNothing) {
  // Unconfigured: the refusal, no request, no state file.
  fs::remove(cloud_identity_path(state().paths()));
  auto refused = run_cloud_pass(state(), no_pause());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kCloudNotConfigured);
  EXPECT_FALSE(fs::exists(cloud_identity_path(state().paths())));
  EXPECT_FALSE(fs::exists(cloud_queue_path(state().paths())));
  EXPECT_EQ(cloud_.http().request_count(), 0u);

  // A usage sync that fails ends the pass before the flush and the refresh.
  configure(std::string(kTestAccessToken));
  set_customer_id("C7");
  ASSERT_TRUE(enqueue_cloud_report(state(), new_cloud_queue_entry("error", "error:x:1", json::Value::object())));
  exec("DROP TABLE ai_model_call_records");
  auto failed = run_cloud_pass(state(), no_pause());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("ai_model_call_records"), std::string::npos) << failed.error();
  EXPECT_EQ(cloud_.http().request_count(), 0u);
  EXPECT_EQ(read_cloud_queue(state())->size(), 1u);
}

// Waits until the refresh was asked `count` times; the moments it was seen.
std::vector<SteadyClock::time_point> refresh_arrivals(testing::FakeCloudServer& cloud, std::size_t count) {
  std::vector<SteadyClock::time_point> seen;
  const auto deadline = SteadyClock::now() + 20s;
  while (seen.size() < count && SteadyClock::now() < deadline) {
    while (seen.size() < cloud.attempts(kImageServicePath)) seen.push_back(SteadyClock::now());
    std::this_thread::sleep_for(2ms);
  }
  return seen;
}

TEST_F(CloudPassTest, TheLoopPassesAtOnceAndThenAPeriodAfterEachPassEnds) {
  ServiceConfig config(testing::without_cloud_retry_pauses(json::Value::object({{"cloud.pass_period_ms", 300}})));
  ScopedServiceConfigOverride period(config);
  // Each pass takes at least this long: the refresh's answer is slow.
  cloud_.on(std::string(kImageServicePath), testing::FakeAnswer::json(200, R"({"provided":false})").delayed(150ms));
  StopSignal stop;
  const auto started = SteadyClock::now();
  std::thread loop([&] { run_cloud_pass_loop(state(), stop); });
  const auto arrivals = refresh_arrivals(cloud_, 3);
  stop.request();
  loop.join();

  ASSERT_EQ(arrivals.size(), 3u);
  EXPECT_LT(arrivals[0] - started, 300ms);
  for (std::size_t index = 1; index < arrivals.size(); ++index) {
    // The previous pass's answer (150 ms), then the whole period.
    EXPECT_GE(arrivals[index] - arrivals[index - 1], 440ms);
  }
  EXPECT_EQ(identity().last_error, std::nullopt);
  EXPECT_TRUE(identity().last_contact_at.has_value());
}

TEST_F(CloudPassTest, AStopCutsTheWaitAfterAPassShort) {
  // The default period: a minute after the first pass.
  StopSignal stop;
  std::thread loop([&] { run_cloud_pass_loop(state(), stop); });
  ASSERT_EQ(refresh_arrivals(cloud_, 1).size(), 1u);
  const auto asked = SteadyClock::now();
  stop.request();
  loop.join();
  EXPECT_LT(SteadyClock::now() - asked, 5s);
  EXPECT_EQ(cloud_.attempts(kImageServicePath), 1u);
}

TEST_F(CloudPassTest, AStopDuringAPassStartsNoFurtherStep) {
  stop_once_a_report_arrives(testing::FakeAnswer::json(200, "{}").delayed(500ms));
  EXPECT_EQ(cloud_.attempts(kErrorReportPath), 1u);
  EXPECT_EQ(cloud_.attempts(kImageServicePath), 0u);
}

TEST_F(CloudPassTest, AStopDuringACallWithoutAnswerEndsTheAttemptUnderWay) {
  // The request time-out as it ships (15 s); the pauses between attempts
  // are the real ones. The service takes the report and never answers.
  const auto closing = stop_once_a_report_arrives(testing::FakeAnswer::json(200, "{}").delayed(10min));
  // Within the stated bound, with room to spare; waiting out the attempt
  // would take 15 s, and the three retries 7 s more each time-out.
  EXPECT_LT(closing, 2 * kCloudPassStopBound);
  EXPECT_EQ(cloud_.attempts(kErrorReportPath), 1u);
  EXPECT_EQ(cloud_.attempts(kImageServicePath), 0u);
  // The report was not delivered: it waits, its attempts not counted, and
  // the stop is no failed contact with the service.
  const auto queued = read_cloud_queue(state());
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), 1u);
  EXPECT_EQ(queued->front().idempotency_key, "error:x:1");
  EXPECT_EQ(queued->front().attempts, 0u);
  EXPECT_EQ(identity().last_error, std::nullopt);
}

}  // namespace
}  // namespace lumora::cloud_client
