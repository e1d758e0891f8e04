// Outbox throughput and cost, each beside what it is measured against.
//
// BM_OutboxOneWorkerBesideFloor: Lumora's worker (one pass) and a floor
// written against the plain sqlite3 C API doing the same row writes in one
// transaction per command (expired leases purged, the task lease inserted,
// the command moved to "claimed" then "executing", its two log entries and
// its receipt, with random ids), on the same schema (made by the real
// init_database) and the same connection settings (WAL, synchronous FULL,
// foreign keys on). Blocks
// of kBlock queued platform replies, alternating which side runs first, on
// the cores the process is given (run it with `taskset -c 0,1`); counters
// `lumora_per_s`, `floor_per_s` and `ratio` (goal ≥ 0.9).
//
// BM_OutboxTwoWorkerProcesses/N: two worker processes passing until nothing
// is left, one run per iteration (20): `executed` per run, `duplicates`
// (commands without exactly one receipt and two log entries) and
// `worker_failures` summed over the runs (goal 0 and 0), and the smaller
// worker's share of a run (`smallest_share`, lowest of the runs; goal ≥ 0.40).
// N is 500 and 2,000: over the shorter list the second worker's start
// weighs more.
//
// BM_OutboxEmptyPass: one pass that finds nothing, over a history of
// 100,000 executed commands with their receipts (goal ≤ 1 ms), and beside it
// the read the pass made before (`lower(status) IN (...)` over the whole
// table) as `old_read_ms`.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/time_text.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "runtime/foundation_records.h"
#include "runtime/outbox_worker.h"
#include "run_checks.h"
#include "temp_folder.h"

namespace {

using lumora::bench::make_temp_folder;
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 2'000;
constexpr int kBlocks = 5;

using lumora::bench::check;

double seconds_since(Clock::time_point began) {
  return std::chrono::duration<double>(Clock::now() - began).count();
}

// A database whose outbox holds `commands` pending platform replies, queued
// as the message intake queues them (one task per message).
struct QueuedOutbox {
  std::filesystem::path folder = make_temp_folder();
  std::filesystem::path path = folder / "outbox.sqlite3";

  explicit QueuedOutbox(int commands) {
    check(lumora::db::init_database(path).has_value(), "init_database");
    auto db = lumora::db::open_database(path);
    check(db.has_value(), "open");
    check(lumora::db::execute_sql_unbound(*db, "BEGIN").has_value(), "begin");
    for (int i = 0; i < commands; ++i) {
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

  std::int64_t count(const char* sql) const {
    auto db = lumora::db::open_database(path);
    check(db.has_value(), "open");
    auto counted = lumora::db::query_count(*db, sql);
    check(counted.has_value(), "count");
    return *counted;
  }
};

// ---- The floor -------------------------------------------------------------

// One prepared statement, finalized when dropped.
class Prepared {
 public:
  Prepared(sqlite3* db, const char* sql) {
    check(sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) == SQLITE_OK, sql);
  }
  ~Prepared() { sqlite3_finalize(statement_); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  // Binds texts to ?1..., steps to the end, resets; the rows changed.
  int run(std::initializer_list<const std::string*> texts) {
    int index = 1;
    for (const std::string* text : texts) {
      sqlite3_bind_text(statement_, index++, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
    }
    int rc;
    while ((rc = sqlite3_step(statement_)) == SQLITE_ROW) {
    }
    check(rc == SQLITE_DONE, sqlite3_errmsg(sqlite3_db_handle(statement_)));
    sqlite3_reset(statement_);
    return sqlite3_changes(sqlite3_db_handle(statement_));
  }
  sqlite3_stmt* get() { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }

std::string column_text(sqlite3_stmt* statement, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

// The same rows as the worker writes, in one transaction per command, with
// the statements prepared once and ids from a counter. Returns how many
// commands it executed.
std::int64_t run_floor(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK,
        "open");
  sqlite3_busy_timeout(db, 5000);
  exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;");
  struct Command {
    std::string id, task_id, message_id;
  };
  std::vector<Command> commands;
  {
    Prepared pending(db, std::string(lumora::runtime::kOutboxPendingQuery).c_str());
    while (sqlite3_step(pending.get()) == SQLITE_ROW) {
      // The receipt's external id is the payload's message id; the floor
      // takes it from the command id instead of parsing the payload.
      std::string id = column_text(pending.get(), 0);
      commands.push_back({id, column_text(pending.get(), 1), id.substr(id.rfind('-') + 1)});
    }
  }
  Prepared purge(db, "DELETE FROM execution_locks WHERE expires_at <= ?1");
  Prepared lease(db,
                 "INSERT OR IGNORE INTO execution_locks (lock_key, owner, expires_at, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?4)");
  Prepared move(db, "UPDATE outbox_commands SET status = ?1, updated_at = ?2 WHERE id = ?3 AND status = ?4");
  Prepared log(db,
               "INSERT INTO outbox_execution_logs (id, command_id, task_id, owner, status, message, created_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  Prepared receipt(db,
                   "INSERT OR IGNORE INTO execution_receipts (id, task_id, command_id, platform, account_id, "
                   "platform_id, adapter_name, executor, status, message, external_id, platform_reference, "
                   "created_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4, ?5, ?6, ?7, ?8, ?9, NULL, ?10)");
  const std::string owner = "outbox-worker-floor";
  const std::string empty, simulated = "simulated", claimed = "claimed", pending_status = "pending",
                           executing = "executing", claimed_log = "CLAIMED", executing_log = "EXECUTING";
  const std::string claimed_text(lumora::runtime::kOutboxClaimedLog);
  const std::string executing_text(lumora::runtime::kOutboxExecutingLog);
  const std::string receipt_text = "V1 仅完成执行层状态模拟，已选择 simulated 适配器，等待未来真实 Platform Adapter";
  // Random ids as the worker's (a UUID's 32 hexadecimal digits): where in
  // the logs' and receipts' key trees a row lands decides how many pages a
  // commit writes, so counter ids would make the floor cheaper than the same
  // rows are.
  std::mt19937_64 random(std::random_device{}());
  auto next_id = [&](const char* prefix) {
    char digits[33];
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return std::string(prefix) + digits;
  };
  std::int64_t executed = 0;
  for (const Command& command : commands) {
    const auto now = std::chrono::system_clock::now();
    const std::string now_text = lumora::format_offset_text(now);
    const std::string expires = lumora::format_offset_text(now + std::chrono::seconds(120));
    const std::string key = "task:" + command.task_id;
    exec(db, "BEGIN IMMEDIATE");
    purge.run({&now_text});
    if (lease.run({&key, &owner, &expires, &now_text}) != 1 ||
        move.run({&claimed, &now_text, &command.id, &pending_status}) != 1) {
      exec(db, "ROLLBACK");
      continue;
    }
    const std::string first_log = next_id("execution-log-");
    log.run({&first_log, &command.id, &command.task_id, &owner, &claimed_log, &claimed_text, &now_text});
    move.run({&executing, &now_text, &command.id, &claimed});
    const std::string second_log = next_id("execution-log-");
    log.run({&second_log, &command.id, &command.task_id, &owner, &executing_log, &executing_text, &now_text});
    const std::string receipt_id = next_id("receipt-");
    const std::string executing_receipt = "EXECUTING";
    receipt.run({&receipt_id, &command.task_id, &command.id, &empty, &simulated, &owner, &executing_receipt,
                 &receipt_text, &command.message_id, &now_text});
    exec(db, "COMMIT");
    ++executed;
  }
  sqlite3_close(db);
  return executed;
}

// ---- One worker beside the floor -------------------------------------------

std::int64_t run_lumora(const std::filesystem::path& path) {
  auto db = lumora::db::open_database(path);
  check(db.has_value(), "open");
  const lumora::runtime::OutboxWorkerConfig config{
      .owner = lumora::runtime::outbox_worker_owner(), .lease_seconds = 120, .after_claim = {}};
  auto report = lumora::runtime::run_outbox_worker_pass(*db, config);
  check(report.has_value(), "pass");
  return report->executed;
}

void BM_OutboxOneWorkerBesideFloor(benchmark::State& state) {
  double lumora_seconds = 0;
  double floor_seconds = 0;
  std::int64_t lumora_executed = 0;
  std::int64_t floor_executed = 0;
  for (auto _ : state) {
    double took = 0;
    for (int block = 0; block < kBlocks; ++block) {
      QueuedOutbox for_lumora(kBlock);
      QueuedOutbox for_floor(kBlock);
      // Alternate which side goes first, so neither always meets a disk
      // still busy with the other's writes.
      for (int side = 0; side < 2; ++side) {
        const bool lumora_now = (side == 0) == (block % 2 == 0);
        const auto began = Clock::now();
        if (lumora_now) {
          lumora_executed += run_lumora(for_lumora.path);
          lumora_seconds += seconds_since(began);
        } else {
          floor_executed += run_floor(for_floor.path);
          floor_seconds += seconds_since(began);
        }
        took += seconds_since(began);
      }
    }
    state.SetIterationTime(took);
  }
  const double lumora_rate = lumora_seconds > 0 ? static_cast<double>(lumora_executed) / lumora_seconds : 0;
  const double floor_rate = floor_seconds > 0 ? static_cast<double>(floor_executed) / floor_seconds : 0;
  state.counters["lumora_per_s"] = lumora_rate;
  state.counters["floor_per_s"] = floor_rate;
  state.counters["ratio"] = floor_rate > 0 ? lumora_rate / floor_rate : 0;
  state.counters["commands_each"] = static_cast<double>(kBlock * kBlocks);
}

// ---- Two worker processes --------------------------------------------------

// A worker process: passes until one finds nothing left, after `start` can
// be read. Exits 0, or 1 when a pass fails.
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
    if (!report) {
      std::fprintf(stderr, "worker %d: %s\n", static_cast<int>(::getpid()), report.error().c_str());
      ::_exit(1);
    }
    if (report->total == 0) ::_exit(0);
  }
}

bool exited_cleanly(pid_t child) {
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_OutboxTwoWorkerProcesses(benchmark::State& state) {
  const int commands = static_cast<int>(state.range(0));
  std::int64_t executed = 0;
  std::int64_t duplicates = 0;
  std::int64_t failures = 0;
  double smallest_share = 1;
  double seconds = 0;
  for (auto _ : state) {
    QueuedOutbox outbox(commands);
    int start[2];
    check(::pipe(start) == 0, "pipe");
    const pid_t first = start_worker(outbox.path, start[0]);
    const pid_t second = start_worker(outbox.path, start[0]);
    const auto began = Clock::now();
    check(::write(start[1], "gg", 2) == 2, "start");
    failures += exited_cleanly(first) ? 0 : 1;
    failures += exited_cleanly(second) ? 0 : 1;
    const double took = seconds_since(began);
    state.SetIterationTime(took);
    seconds += took;
    ::close(start[0]);
    ::close(start[1]);
    const std::int64_t run_executed = outbox.count("SELECT COUNT(*) FROM execution_receipts");
    executed += run_executed;
    const std::int64_t by_first = outbox.count(
        "SELECT COUNT(*) FROM execution_receipts WHERE executor = (SELECT MIN(executor) FROM execution_receipts)");
    if (run_executed > 0) {
      const double share = static_cast<double>(by_first) / static_cast<double>(run_executed);
      smallest_share = std::min(smallest_share, std::min(share, 1 - share));
    }
    duplicates += outbox.count(
        "SELECT COUNT(*) FROM outbox_commands c WHERE "
        "(SELECT COUNT(*) FROM execution_receipts r WHERE r.command_id = c.id) != 1 OR "
        "(SELECT COUNT(*) FROM outbox_execution_logs l WHERE l.command_id = c.id) != 2");
  }
  state.counters["commands_per_second"] = seconds > 0 ? static_cast<double>(executed) / seconds : 0;
  state.counters["executed"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kAvgIterations);
  state.counters["duplicates"] = static_cast<double>(duplicates);
  state.counters["worker_failures"] = static_cast<double>(failures);
  state.counters["smallest_share"] = smallest_share;
}

// ---- An empty pass over a long history -------------------------------------

constexpr int kHistory = 100'000;

// kHistory executed commands, each with its task and receipt, as months of
// replies leave them.
struct ExecutedHistory {
  std::filesystem::path folder = make_temp_folder();
  std::filesystem::path path = folder / "history.sqlite3";

  ExecutedHistory() {
    check(lumora::db::init_database(path).has_value(), "init_database");
    auto db = lumora::db::open_database(path);
    check(db.has_value(), "open");
    check(lumora::db::run_sql_batch(*db, R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO tasks (id, tenant_id, device_id, task_type, source, created_at, updated_at)
SELECT 'task-' || i, 'local', 'local-device', 'customer_message', 'platform_message',
       strftime('%Y-%m-%dT%H:%M:%S+00:00', 1700000000 + i, 'unixepoch'),
       strftime('%Y-%m-%dT%H:%M:%S+00:00', 1700000000 + i, 'unixepoch') FROM n;
INSERT INTO outbox_commands (id, task_id, command_type, payload_json, status, created_at, updated_at)
SELECT 'outbox-' || id, id, 'platform_reply', '{}', 'executing', created_at, created_at FROM tasks;
INSERT INTO execution_receipts (id, task_id, command_id, executor, status, message, created_at)
SELECT 'receipt-' || id, task_id, id, 'outbox-worker-1', 'EXECUTING', '', created_at FROM outbox_commands;
COMMIT;
)sql")
              .has_value(),
          "history");
  }
  ~ExecutedHistory() { std::filesystem::remove_all(folder); }
};

void BM_OutboxEmptyPass(benchmark::State& state) {
  ExecutedHistory history;
  auto db = lumora::db::open_database(history.path);
  check(db.has_value(), "open");
  const lumora::runtime::OutboxWorkerConfig config{
      .owner = lumora::runtime::outbox_worker_owner(), .lease_seconds = 120, .after_claim = {}};
  std::vector<double> passes;
  for (auto _ : state) {
    const auto began = Clock::now();
    auto report = lumora::runtime::run_outbox_worker_pass(*db, config);
    const double took = seconds_since(began);
    state.SetIterationTime(took);
    if (!report || report->total != 0) {
      state.SkipWithError("the pass failed or found commands");
      return;
    }
    passes.push_back(took);
  }
  std::sort(passes.begin(), passes.end());
  state.counters["median_us"] = passes.empty() ? 0 : passes[passes.size() / 2] * 1e6;
  state.counters["max_us"] = passes.empty() ? 0 : passes.back() * 1e6;
  // The read the pass made before, for comparison.
  constexpr std::string_view kOldRead =
      "SELECT id, task_id, command_type, payload_json, platform_id, adapter_name, status, retry_count, created_at, "
      "updated_at FROM outbox_commands WHERE lower(status) IN ('pending', 'claimed') ORDER BY created_at ASC, id ASC";
  const auto began = Clock::now();
  auto rows = lumora::db::query_count(*db, "SELECT COUNT(*) FROM (" + std::string(kOldRead) + ")");
  check(rows.has_value(), "old read");
  state.counters["old_read_ms"] = seconds_since(began) * 1e3;
}

BENCHMARK(BM_OutboxOneWorkerBesideFloor)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_OutboxTwoWorkerProcesses)->Arg(500)->Arg(2'000)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_OutboxEmptyPass)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseManualTime();

}  // namespace
