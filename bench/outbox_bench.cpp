// Outbox throughput: 10,000 queued platform replies, each claimed under its
// leases, executed by the simulator and receipted. One worker running one
// pass over them (goal ≥ 200 commands/s), and two worker processes sharing
// the database until nothing is left, which must execute every command once
// (`duplicates` 0).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/connection.h"
#include "db/init_database.h"
#include "runtime/foundation_records.h"
#include "runtime/outbox_worker.h"
#include "temp_folder.h"

namespace {

using lumora::bench::make_temp_folder;

constexpr int kCommands = 10'000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "set-up failed: %s\n", what);
    std::abort();
  }
}

// A database whose outbox holds kCommands pending platform replies, queued
// as the message intake queues them (one task per message, 40 accounts).
struct QueuedOutbox {
  std::filesystem::path folder = make_temp_folder();
  std::filesystem::path path = folder / "outbox.sqlite3";

  QueuedOutbox() {
    check(lumora::db::init_database(path).has_value(), "init_database");
    auto db = lumora::db::open_database(path);
    check(db.has_value(), "open");
    check(lumora::db::execute_sql_unbound(*db, "BEGIN").has_value(), "begin");
    for (int i = 0; i < kCommands; ++i) {
      const std::string n = std::to_string(i);
      check(lumora::runtime::record_customer_message_task(
                *db, lumora::runtime::CustomerMessageTask{.store_id = "store-1",
                                                          .account_id = "account-" + std::to_string(i % 40),
                                                          .conversation_id = "conv-" + n,
                                                          .message_id = "msg-" + n,
                                                          .source = "platform_message",
                                                          .decision = "AUTO_SENT",
                                                          .queue_platform_reply = true})
                .has_value(),
            "queue");
    }
    check(lumora::db::execute_sql_unbound(*db, "COMMIT").has_value(), "commit");
  }
  ~QueuedOutbox() { std::filesystem::remove_all(folder); }

  std::int64_t count(const char* sql) {
    auto db = lumora::db::open_database(path);
    check(db.has_value(), "open");
    auto counted = lumora::db::query_count(*db, sql);
    check(counted.has_value(), "count");
    return *counted;
  }
};

void BM_OutboxOneWorker(benchmark::State& state) {
  std::int64_t executed = 0;
  double seconds = 0;
  for (auto _ : state) {
    QueuedOutbox outbox;
    auto db = lumora::db::open_database(outbox.path);
    check(db.has_value(), "open");
    const lumora::runtime::OutboxWorkerConfig config{
        .owner = lumora::runtime::outbox_worker_owner(), .lease_seconds = 120, .after_claim = {}};
    const auto began = std::chrono::steady_clock::now();
    auto report = lumora::runtime::run_outbox_worker_pass(*db, config);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetIterationTime(took);
    if (!report) {
      state.SkipWithError(report.error().c_str());
      break;
    }
    seconds += took;
    executed += report->executed;
  }
  state.counters["commands_per_second"] = seconds > 0 ? static_cast<double>(executed) / seconds : 0;
  state.counters["executed"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kAvgIterations);
}

// A worker process: passes until one finds nothing left, after `start` can be read.
pid_t start_worker(const std::filesystem::path& path, int start) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  char go = 0;
  if (::read(start, &go, 1) != 1) ::_exit(2);
  auto db = lumora::db::open_database(path);
  if (!db) ::_exit(1);
  const lumora::runtime::OutboxWorkerConfig config{
      .owner = lumora::runtime::outbox_worker_owner(), .lease_seconds = 120, .after_claim = {}};
  while (true) {
    auto report = lumora::runtime::run_outbox_worker_pass(*db, config);
    if (!report) ::_exit(1);
    if (report->total == 0) ::_exit(0);
  }
}

bool exited_cleanly(pid_t child) {
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_OutboxTwoWorkerProcesses(benchmark::State& state) {
  std::int64_t executed = 0;
  std::int64_t duplicates = 0;
  double seconds = 0;
  for (auto _ : state) {
    QueuedOutbox outbox;
    int start[2];
    check(::pipe(start) == 0, "pipe");
    const pid_t first = start_worker(outbox.path, start[0]);
    const pid_t second = start_worker(outbox.path, start[0]);
    const auto began = std::chrono::steady_clock::now();
    check(::write(start[1], "gg", 2) == 2, "start");
    const bool clean = exited_cleanly(first) & exited_cleanly(second);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetIterationTime(took);
    seconds += took;
    ::close(start[0]);
    ::close(start[1]);
    if (!clean) {
      state.SkipWithError("a worker process failed");
      break;
    }
    executed += outbox.count("SELECT COUNT(*) FROM execution_receipts");
    // A command with more than one receipt or more than its two log entries.
    duplicates += outbox.count(
        "SELECT COUNT(*) FROM outbox_commands c WHERE "
        "(SELECT COUNT(*) FROM execution_receipts r WHERE r.command_id = c.id) != 1 OR "
        "(SELECT COUNT(*) FROM outbox_execution_logs l WHERE l.command_id = c.id) != 2");
  }
  state.counters["commands_per_second"] = seconds > 0 ? static_cast<double>(executed) / seconds : 0;
  state.counters["executed"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kAvgIterations);
  state.counters["duplicates"] = static_cast<double>(duplicates);
}

BENCHMARK(BM_OutboxOneWorker)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_OutboxTwoWorkerProcesses)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
