// Removing a store at 10,000 conversations × 10 messages and 10,000 tasks
// with what a task leaves behind, with and without a second store of the
// same size that stays:
//  - how long the removal's own transaction holds the database's write lock,
//    from BEGIN IMMEDIATE to COMMIT (goal ≤ 500 ms);
//  - the purge of the rows it leaves behind at the program's pace: its whole
//    time, pauses between batches included, and its longest batch (counter
//    "longest_batch_ms"; "lock_held_ms" sums the batches alone).
// Every iteration works on a fresh copy of the filled database; only the
// removal's transaction, or only the purge, is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "db/connection.h"
#include "db/init_database.h"
#include "stores/account_removal.h"
#include "stores/store_purge.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kConversations = 10'000;
constexpr int kMessagesPerConversation = 10;
constexpr int kTasks = 10'000;
// Approvals waiting on conversations: rows every deleted conversation must
// look for.
constexpr int kWorkflowTasks = 1'000;

void run_or_abort(lumora::db::DbConnection& connection, const std::string& sql) {
  if (auto done = lumora::db::run_sql_batch(connection, sql); !done) {
    std::fprintf(stderr, "%s\n", lumora::db::db_error_text(done.error()).c_str());
    std::abort();
  }
}

// A store with three accounts, its conversations with their messages, its
// tasks each with an event, a sent outbox command with its log, a reply plan
// with its quality row, and its approvals.
void fill_store(lumora::db::DbConnection& connection, const std::string& store_id) {
  run_or_abort(connection, fmt::format(R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('{0}', 'taobao', 'store {0}', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
  SELECT '{0}-account-' || i, '{0}', '淘宝', 'a', '{0}-profile-' || i, 't', 't'
  FROM (SELECT 1 AS i UNION ALL SELECT 2 UNION ALL SELECT 3);
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {1})
INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at, platform_account_id)
  SELECT '{0}-conversation-' || i, '{0}', 'buyer ' || i, '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000',
         '{0}-account-' || (1 + i % 3)
  FROM k;
WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {1} * {2} - 1)
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at)
  SELECT '{0}-message-' || i, '{0}-conversation-' || (1 + i / {2}), 'incoming', 'buyer',
         'a question about the parcel, its size and when it leaves the warehouse', 'received', 'platform',
         '2026-01-01 00:00:00.000'
  FROM k;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {3})
INSERT INTO tasks (id, tenant_id, device_id, store_id, account_id, task_type, source, created_at, updated_at)
  SELECT '{0}-task-' || i, 'local', 'device', '{0}', '{0}-account-' || (1 + i % 3), 'reply', 'platform', 't', 't'
  FROM k;
INSERT INTO task_events (id, task_id, event_type, created_at)
  SELECT id || '-event', id, 'created', 't' FROM tasks WHERE store_id = '{0}';
INSERT INTO outbox_commands (id, task_id, command_type, created_at, updated_at)
  SELECT id || '-send', id, 'send_reply', 't', 't' FROM tasks WHERE store_id = '{0}';
INSERT INTO outbox_execution_logs (id, command_id, task_id, owner, status, created_at)
  SELECT id || '-sent', id, task_id, 'outbox', 'done', 't' FROM outbox_commands WHERE task_id LIKE '{0}-%';
INSERT INTO reply_plans (id, task_id, customer_intent, risk_level, created_at)
  SELECT id || '-plan', id, 'ask', 'LOW', 't' FROM tasks WHERE store_id = '{0}';
INSERT INTO customer_reply_quality (id, plan_id, task_id, outcome, created_at)
  SELECT id || '-quality', id, task_id, 'sent', 't' FROM reply_plans WHERE task_id LIKE '{0}-%';
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {4})
INSERT INTO workflow_tasks (id, task_type, store_id, conversation_id, account_id, created_at, updated_at)
  SELECT '{0}-approval-' || i, 'refund', '{0}', '{0}-conversation-' || i, '{0}-account-1', 't', 't' FROM k;
)sql",
                                       store_id, kConversations, kMessagesPerConversation, kTasks,
                                       kWorkflowTasks));
}

// The folder of the filled databases, removed when the program ends.
struct BenchFolder {
  fs::path path = lumora::bench::make_temp_folder();
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The filled database, made once per shape.
fs::path filled_database(bool with_other_store) {
  static const BenchFolder folder;
  const fs::path path = folder.path / (with_other_store ? "two-stores.sqlite3" : "one-store.sqlite3");
  if (fs::exists(path)) return path;
  if (auto initialised = lumora::db::init_database(path); !initialised) {
    std::fprintf(stderr, "%s\n", initialised.error().c_str());
    std::abort();
  }
  auto connection = lumora::db::open_database(path);
  if (!connection) std::abort();
  run_or_abort(*connection, "BEGIN");
  fill_store(*connection, "102");
  if (with_other_store) fill_store(*connection, "101");
  run_or_abort(*connection, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
  return path;
}

// A fresh copy of the filled database, opened.
lumora::Result<lumora::db::DbConnection> fresh_copy(bool with_other_store) {
  const fs::path source = filled_database(with_other_store);
  const fs::path work = source.parent_path() / "work.sqlite3";
  fs::remove(fs::path(work.string() + "-wal"));
  fs::remove(fs::path(work.string() + "-shm"));
  fs::copy_file(source, work, fs::copy_options::overwrite_existing);
  return lumora::db::open_database(work);
}

void set_size_counters(benchmark::State& state) {
  state.counters["conversations"] = kConversations;
  state.counters["messages"] = kConversations * kMessagesPerConversation;
  state.counters["tasks"] = kTasks;
}

void BM_RemoveStoreWriteLockHeld(benchmark::State& state) {
  for (auto _ : state) {
    auto connection = fresh_copy(state.range(0) != 0);
    if (!connection) {
      state.SkipWithError(connection.error().c_str());
      break;
    }
    const auto started = std::chrono::steady_clock::now();
    auto removed = lumora::stores::mark_store_removed(*connection, "102-account-2", "102");
    const auto held = std::chrono::steady_clock::now() - started;
    if (!removed) {
      state.SkipWithError(removed.error().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(held).count());
  }
  set_size_counters(state);
}

void BM_PurgeRemovedStore(benchmark::State& state) {
  const lumora::stores::StorePurgePace pace;
  double longest_ms = 0;
  double held_ms = 0;
  double batches = 0;
  for (auto _ : state) {
    auto connection = fresh_copy(state.range(0) != 0);
    if (!connection) {
      state.SkipWithError(connection.error().c_str());
      break;
    }
    if (auto removed = lumora::stores::mark_store_removed(*connection, "102-account-2", "102"); !removed) {
      state.SkipWithError(removed.error().c_str());
      break;
    }
    std::chrono::nanoseconds paused{};
    const auto sleep = [&paused](std::chrono::milliseconds pause) {
      const auto before = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(pause);
      paused += std::chrono::steady_clock::now() - before;
      return false;
    };
    const auto started = std::chrono::steady_clock::now();
    auto report = lumora::stores::purge_removed_stores(*connection, pace, sleep);
    const auto took = std::chrono::steady_clock::now() - started;
    if (!report) {
      state.SkipWithError(report.error().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(report->longest_batch).count());
    held_ms += std::chrono::duration<double, std::milli>(took - paused).count();
    batches += static_cast<double>(report->batches);
  }
  set_size_counters(state);
  state.counters["longest_batch_ms"] = longest_ms;
  state.counters["lock_held_ms"] = benchmark::Counter(held_ms, benchmark::Counter::kAvgIterations);
  state.counters["batches"] = benchmark::Counter(batches, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_RemoveStoreWriteLockHeld)
    ->ArgName("other_store")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_PurgeRemovedStore)
    ->ArgName("other_store")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
