// The cloud client's two heavy file paths, on a home opened as the program
// opens it (no process start).
//
// BM_UsageSyncIntoAFullishQueue: one usage sync run that turns 100 new call
// records into usage reports and appends them to an offline queue already
// holding 1,900 reports (one rewrite of the queue file under its lock, the
// identity's position saved); goal ≤ 300 ms.
//
// BM_FlushTwoThousandReports: one flush of 2,000 queued usage reports to the
// fake cloud service on loopback answering at once (2,000 posts, one
// rewrite at the end); goal ≤ 3 s.
//
// Counters: `p50_ms`, `max_ms` over the iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai_gateway/call_records.h"
#include "cloud_client/cloud_identity.h"
#include "cloud_client/report_queue.h"
#include "cloud_client/usage_reports.h"
#include "cloud_client/usage_sync.h"
#include "db/connection.h"
#include "fakes/fake_cloud_server.h"
#include "opened_home.h"

namespace {

using lumora::bench::check;
using lumora::bench::OpenedHome;
namespace cloud = lumora::cloud_client;
using SteadyClock = std::chrono::steady_clock;

// Both benchmarks call this before queued_reports, which needs check_cloud_ready to succeed.
void configure(OpenedHome& home, const std::string& backend_url) {
  check(cloud::cloud_client_configure(*home.opened.state, {backend_url, "C-BENCH", "bench-token-1234"}).has_value(),
        "configure");
  // The callback edits the stored identity in place and dereferences the optional without testing
  // it, so it relies on the configure call above having left an identity there.
  check(cloud::change_cloud_identity(*home.opened.state,
                                     [](std::optional<cloud::CloudIdentity>& identity) -> lumora::Status {
                                       identity->customer_id = "C-BENCH";
                                       return {};
                                     })
            .has_value(),
        "customer id");
}

// Usage reports as the queue holds them: full payloads of realistic size.
std::vector<cloud::CloudQueueEntry> queued_reports(OpenedHome& home, int count, std::string_view prefix) {
  auto identity = cloud::check_cloud_ready(*home.opened.state);
  // The identity is dereferenced for each payload below, so a failed readiness check has to
  // surface here first.
  check(identity.has_value(), "ready");
  std::vector<cloud::CloudQueueEntry> entries;
  for (int index = 0; index < count; ++index) {
    cloud::UsageReport report{.provider = "openai", .model = "gpt-4o-mini", .feature = "customer_service",
                              .prompt_tokens = 812, .completion_tokens = 96, .status = "success", .error_reason = std::nullopt,
                              .timestamp = "2026-12-18T08:00:00.123+00:00",
                              .idempotency_key = fmt::format("{}:{}", prefix, index)};
    // The same idempotency key goes into the report and its queue entry. The index keeps keys
    // distinct within a batch: prefix "usage:waiting" gives usage:waiting:0 to usage:waiting:1899.
    entries.push_back(cloud::new_cloud_queue_entry("usage", report.idempotency_key,
                                                   cloud::usage_report_payload(*identity, report)));
  }
  return entries;
}

// Takes the times by value because it sorts them; callers move their vector in. The median is the
// element at size / 2: index 2 of 5 samples is the exact middle, while index 10 of 20 is the upper
// of the two middle ones.
void report_times(benchmark::State& state, std::vector<double> times_ms) {
  std::sort(times_ms.begin(), times_ms.end());
  // With no samples, the index and back() below would read past an empty vector.
  if (times_ms.empty()) return;
  state.counters["p50_ms"] = times_ms[times_ms.size() / 2];
  state.counters["max_ms"] = times_ms.back();
}

// The 100 call records are inserted once; each iteration then puts the queue and the sync position
// back, so every run turns the same records into reports.
void BM_UsageSyncIntoAFullishQueue(benchmark::State& state) {
  OpenedHome home;
  configure(home, "https://cloud.example.com/api");
  {
    auto connection = lumora::db::open_database(home.paths.database_path);
    check(connection.has_value(), "database");
    for (int index = 0; index < 100; ++index) {
      // Minutes wrap at 60, so call-000 and call-060 share 08:00: minutes 00 to 39 hold two
      // records each and 40 to 59 hold one. The zero-padded ids still sort as text in insertion
      // order.
      lumora::ai_gateway::ModelCallRecord record{.id = fmt::format("call-{:03}", index), .request_id = "req",
                                                 .provider = "openai", .model = "gpt-4o-mini",
                                                 .operation = "customer_incoming", .status = "success", .error_kind = std::nullopt,
                                                 .prompt_tokens = 812, .completion_tokens = 96, .total_tokens = 908,
                                                 .created_at = fmt::format("2026-12-18T08:{:02}:00Z", index % 60)};
      check(lumora::ai_gateway::insert_model_call_record(*connection, record).has_value(), "call record");
    }
  }
  const std::vector<cloud::CloudQueueEntry> waiting = queued_reports(home, 1900, "usage:waiting");
  std::vector<double> times_ms;
  for (auto _ : state) {
    // Puts the queue back to 1,900 entries; otherwise each run would start with the reports the
    // previous one appended.
    check(cloud::write_cloud_queue(*home.opened.state, waiting).has_value(), "queue");
    auto identity = cloud::change_cloud_identity(*home.opened.state,
                                                 [](std::optional<cloud::CloudIdentity>& stored) -> lumora::Status {
                                                   // Both halves of the saved position are cleared, or
                                                   // a second run would find no new records and fail
                                                   // the check for 100 queued.
                                                   stored->last_usage_sync_at.reset();
                                                   stored->last_usage_sync_id.reset();
                                                   return {};
                                                 });
    check(identity.has_value(), "position");
    const auto started = SteadyClock::now();
    // Passes the identity returned by the reset, the one whose position is cleared.
    auto outcome = cloud::sync_usage_records(*home.opened.state, *identity);
    const std::chrono::duration<double> took = SteadyClock::now() - started;
    check(outcome.has_value() && outcome->queued == 100, "sync");
    // Google Benchmark expects seconds here, while times_ms holds milliseconds: 0.25 s is stored
    // as 250.
    state.SetIterationTime(took.count());
    times_ms.push_back(took.count() * 1000);
  }
  report_times(state, std::move(times_ms));
}
// Manual time leaves the queue and position resets inside the loop out of the reported figure.
BENCHMARK(BM_UsageSyncIntoAFullishQueue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FlushTwoThousandReports(benchmark::State& state) {
  OpenedHome home;
  lumora::testing::FakeCloudServer service;
  // The service must exist before configuring, since its base URL becomes the backend address.
  configure(home, service.base_url());
  const std::vector<cloud::CloudQueueEntry> waiting = queued_reports(home, 2000, "usage:flush");
  std::vector<double> times_ms;
  for (auto _ : state) {
    check(cloud::write_cloud_queue(*home.opened.state, waiting).has_value(), "queue");
    // Attempts are compared with exactly 2,000 below, so counts from the previous iteration must
    // not carry over.
    service.reset();
    const auto started = SteadyClock::now();
    auto flushed = cloud::cloud_client_flush_queue(*home.opened.state);
    const std::chrono::duration<double> took = SteadyClock::now() - started;
    // An exact count means one post per report: a skipped or repeated post fails the check. It
    // runs after the clock is read, so it adds nothing to the measurement.
    check(flushed.has_value() && service.attempts(cloud::kUsageReportPath) == 2000, "flush");
    check(cloud::read_cloud_queue(*home.opened.state)->empty(), "queue emptied");
    state.SetIterationTime(took.count());
    times_ms.push_back(took.count() * 1000);
  }
  report_times(state, std::move(times_ms));
}
BENCHMARK(BM_FlushTwoThousandReports)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
