// A background service that throws on its first runs, in an opened home with
// the real command layer: the program keeps answering, and the runtime
// supervisor shows the service degraded while it waits, then running.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "app/background_services.h"
#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "app/service_reports.h"
#include "common/json/json.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::app {
namespace {

using namespace std::chrono_literals;

// Holds the failed service after each of its failure reports until the test
// has looked, so the supervisor is read while the service waits.
class FailureSteps {
 public:
  void failed() {
    std::unique_lock lock(mutex_);
    ++failures_;
    changed_.notify_all();
    changed_.wait_for(lock, 30s, [&] { return released_ >= failures_; });
  }
  void running() {
    std::lock_guard lock(mutex_);
    running_ = true;
    changed_.notify_all();
  }
  // Waits (hang bounds only) for the given failure, or for the run after them.
  bool wait_failure(int failure) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return failures_ >= failure; });
  }
  bool wait_running() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return running_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards the counts and running_
  std::condition_variable changed_;
  int failures_ = 0;
  int released_ = 0;
  bool running_ = false;
};

class ServiceRestart : public OpenedHomeTest {
 protected:
  // The answer's text, and the answer read.
  json::Value supervisor(CommandDispatcher& dispatcher, std::string* text = nullptr) {
    auto answer = dispatcher.invoke_and_wait("get_runtime_supervisor", json::Value::object());
    EXPECT_TRUE(answer.ok) << answer.body;
    if (text != nullptr) *text = answer.body;
    auto parsed = json::parse(answer.body);
    EXPECT_TRUE(parsed) << answer.body;
    return parsed ? *parsed : json::Value::object();
  }

  // The platform poll's row in runtime_state: status and last error.
  std::string service_row() {
    return testing::dump_joined_rows(connection_,
                                     "SELECT status, last_error FROM runtime_state WHERE id = 'service:platform-poll'");
  }
};

TEST_F(ServiceRestart, AServiceThatFailsTwiceComesBackWhileTheProgramKeepsAnswering) {
  CommandDispatcher dispatcher(command_table(), state().paths(), &state());
  FailureSteps steps;
  ServiceReports reports = runtime_service_reports(state().db_path());
  const auto record_failure = reports.failed;
  reports.failed = [&](const std::string& service, const std::string& failure) {
    record_failure(service, failure);
    steps.failed();
  };
  BackgroundServices services(reports, RestartBackoff{.first = 1ms, .longest = 1h});
  int runs = 0;
  ASSERT_TRUE(services.start("platform-poll", [&](const ServiceStop& stop) {
    if (++runs <= 2) throw std::runtime_error(fmt::format("run {} failed", runs));
    steps.running();
    while (!stop.wait_for(1h)) {
    }
  }));

  for (int failure = 1; failure <= 2; ++failure) {
    ASSERT_TRUE(steps.wait_failure(failure));
    std::string text;
    auto seen = supervisor(dispatcher, &text);
    EXPECT_EQ(seen["system_status"].as_string(), "needs_action");
    // The answer keeps its members and names the service, with why, after
    // them; so does the service's own row.
    EXPECT_NE(text.find(fmt::format(R"("recent_tasks":[],"services":[{{"name":"platform-poll","status":"degraded",)"
                                    R"("last_error":"run {} failed",)",
                                    failure)),
              std::string::npos)
        << text;
    EXPECT_EQ(service_row(), fmt::format("degraded|run {} failed\n", failure));
    // Other commands answer as ever meanwhile.
    EXPECT_TRUE(dispatcher.invoke_and_wait("bootstrap", json::Value::object()).ok);
    steps.release();
  }
  ASSERT_TRUE(steps.wait_running());
  EXPECT_EQ(supervisor(dispatcher)["system_status"].as_string(), "normal");
  EXPECT_EQ(service_row(), "running|run 2 failed\n");
  services.stop_all();
  EXPECT_EQ(runs, 3);
}

// A poll job (the reception's session cycle) that throws ends its run, and
// the health says so until a run ends again.
TEST_F(ServiceRestart, APollJobThatThrowsShowsDegradedUntilARunEnds) {
  CommandDispatcher dispatcher(command_table(), state().paths(), &state());
  bool fail = true;
  auto job = reported_job(runtime_service_reports(state().db_path()), "session-cycle", [&] {
    if (fail) throw std::runtime_error("cycle broke");
  });
  const auto row = [&] {
    return testing::dump_joined_rows(connection_,
                                     "SELECT status, last_error FROM runtime_state WHERE id = 'service:session-cycle'");
  };

  ::testing::internal::CaptureStderr();
  job();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lumora: the session-cycle service failed: cycle broke\n");
  auto seen = supervisor(dispatcher);
  EXPECT_EQ(seen["system_status"].as_string(), "needs_action");
  EXPECT_EQ(row(), "degraded|cycle broke\n");

  fail = false;
  job();
  EXPECT_EQ(supervisor(dispatcher)["system_status"].as_string(), "normal");
  EXPECT_EQ(row(), "running|cycle broke\n");
  // A run that ends after runs that ended reports nothing more.
  const std::string before = testing::dump_joined_rows(connection_, "SELECT updated_at FROM runtime_state WHERE id = 'service:session-cycle'");
  job();
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT updated_at FROM runtime_state WHERE id = 'service:session-cycle'"), before);
}

}  // namespace
}  // namespace lumora::app
