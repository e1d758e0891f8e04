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
//
// BM_RemovalBesideIntakeThroughInvoke drives the road from outside on a home
// of both stores (20,000 conversations, 200,000 messages): the removal as
// `lumora-invoke remove_platform_account`, and once its store is gone the
// other store's buyer message as `lumora-invoke simulate_incoming`; timed
// from each start: the removed store gone (`store_gone_ms`), the buyer
// message stored (`intake_stored_ms`, a reader polling every millisecond)
// and answered (`intake_answer_ms`, the manual time), the removal's answer
// (`removal_answer_ms`, given once its purge is done, as the tool does);
// beside the floor, the same buyer message on a copy with no removal
// (`floor_answer_ms`). `LUMORA_BENCH_INVOKE=path` runs another build's
// lumora-invoke on the same home.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/connection.h"
#include "db/init_database.h"
#include "db/row_readers.h"
#include "platform/paths.h"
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

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

const char* invoke_path() {
  const char* other = std::getenv("LUMORA_BENCH_INVOKE");
  return other != nullptr && *other != '\0' ? other : LUMORA_INVOKE_PATH;
}

// A lumora-invoke child on `home`; its answer read on a thread of its own,
// which notes when the first byte came.
class InvokedCommand {
 public:
  InvokedCommand(const fs::path& home, const std::string& command, const std::string& arguments) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string home_text = home.string();
    std::vector<char*> argv = {const_cast<char*>(invoke_path()), const_cast<char*>("--home"),
                               const_cast<char*>(home_text.c_str()), const_cast<char*>(command.c_str()),
                               const_cast<char*>(arguments.c_str()), nullptr};
    started_ = Clock::now();
    if (posix_spawn(&pid_, invoke_path(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      char buffer[1 << 16];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        if (!answered_) answered_ = Clock::now();
      }
      close(fd);
    });
  }
  InvokedCommand(const InvokedCommand&) = delete;
  InvokedCommand& operator=(const InvokedCommand&) = delete;

  Clock::time_point started() const { return started_; }

  // Waits for the child's end: its exit code and when its answer came.
  std::pair<int, Clock::time_point> finish() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reader_.join();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, answered_.value_or(Clock::now())};
  }

 private:
  pid_t pid_ = -1;
  Clock::time_point started_;
  std::optional<Clock::time_point> answered_;
  std::thread reader_;
};

// Polls `sql` (1 when the awaited state holds) every millisecond on a
// connection of its own; when it first held, or after two minutes.
Clock::time_point when_it_holds(const fs::path& database, const std::string& sql) {
  auto connection = lumora::db::open_database(database);
  if (!connection) std::abort();
  const auto limit = Clock::now() + std::chrono::minutes(2);
  while (Clock::now() < limit) {
    auto found = lumora::db::query_optional_row(*connection, sql, {}, lumora::db::int_column0);
    if (found && found->value_or(0) != 0) return Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Clock::now();
}

// A home opened by lumora-invoke as the program opens it, both stores filled,
// store 101 a running simulated store that takes messages on its own; made once.
fs::path filled_home() {
  static const BenchFolder folder;
  const fs::path home = folder.path / "home";
  if (fs::exists(home)) return home;
  const std::string create = std::string(LUMORA_INVOKE_PATH) + " --home '" + home.string() + "' > /dev/null";
  if (std::system(create.c_str()) != 0) std::abort();
  auto paths = lumora::platform::resolve_app_paths_for_home(home);
  if (!paths) std::abort();
  auto connection = lumora::db::open_database(paths->database_path);
  if (!connection) std::abort();
  run_or_abort(*connection, "BEGIN");
  fill_store(*connection, "102");
  fill_store(*connection, "101");
  run_or_abort(*connection,
               "UPDATE stores SET running = 1, integration_kind = 'SIMULATED', runtime_state = 'RUNNING', "
               "reply_mode = 'auto' WHERE id = '101'; COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
  return home;
}

fs::path fresh_home_copy() {
  const fs::path source = filled_home();
  const fs::path work = source.parent_path() / "work-home";
  fs::remove_all(work);
  fs::copy(source, work, fs::copy_options::recursive);
  return work;
}

fs::path database_of(const fs::path& home) {
  auto paths = lumora::platform::resolve_app_paths_for_home(home);
  if (!paths) std::abort();
  return paths->database_path;
}

constexpr std::string_view kBuyerMessage =
    R"({"input":{"store_id":"101","conversation_id":"101-conversation-5","customer_name":"buyer 5",)"
    R"("text":"还有货吗","idempotency_key":"beside-removal"}})";
constexpr std::string_view kEarlierBuyerMessage =
    R"({"input":{"store_id":"101","conversation_id":"101-conversation-6","customer_name":"buyer 6",)"
    R"("text":"在吗","idempotency_key":"before-floor"}})";
constexpr std::string_view kBuyerMessageStoredSql =
    "SELECT EXISTS (SELECT 1 FROM messages WHERE text = '还有货吗' AND direction = 'INBOUND')";

void BM_RemovalBesideIntakeThroughInvoke(benchmark::State& state) {
  double gone_ms = 0, stored_ms = 0, answer_ms = 0, removal_ms = 0, floor_ms = 0;
  for (auto _ : state) {
    {
      // The floor is a second process on its copy, as the message beside
      // the removal is: the first opening of a copy does work of its own.
      const fs::path home = fresh_home_copy();
      InvokedCommand first(home, "simulate_incoming", std::string(kEarlierBuyerMessage));
      const int first_code = first.finish().first;
      InvokedCommand intake(home, "simulate_incoming", std::string(kBuyerMessage));
      const auto [code, answered] = intake.finish();
      if (first_code != 0 || code != 0) {
        state.SkipWithError("the floor's buyer message failed");
        break;
      }
      floor_ms += ms_since(intake.started(), answered);
    }
    const fs::path home = fresh_home_copy();
    const fs::path database = database_of(home);
    InvokedCommand removal(home, "remove_platform_account", R"({"accountId":"102-account-2"})");
    const auto gone = when_it_holds(database, "SELECT NOT EXISTS (SELECT 1 FROM stores WHERE id = '102')");
    InvokedCommand intake(home, "simulate_incoming", std::string(kBuyerMessage));
    const auto stored = when_it_holds(database, std::string(kBuyerMessageStoredSql));
    const auto [intake_code, intake_answered] = intake.finish();
    const auto [removal_code, removal_answered] = removal.finish();
    if (intake_code != 0 || removal_code != 0) {
      state.SkipWithError("a command failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(intake_answered - intake.started()).count());
    gone_ms += ms_since(removal.started(), gone);
    stored_ms += ms_since(intake.started(), stored);
    answer_ms += ms_since(intake.started(), intake_answered);
    removal_ms += ms_since(removal.started(), removal_answered);
  }
  state.counters["conversations"] = 2 * kConversations;
  state.counters["messages"] = 2 * kConversations * kMessagesPerConversation;
  const auto average = [](double sum) { return benchmark::Counter(sum, benchmark::Counter::kAvgIterations); };
  state.counters["store_gone_ms"] = average(gone_ms);
  state.counters["intake_stored_ms"] = average(stored_ms);
  state.counters["intake_answer_ms"] = average(answer_ms);
  state.counters["removal_answer_ms"] = average(removal_ms);
  state.counters["floor_answer_ms"] = average(floor_ms);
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
BENCHMARK(BM_RemovalBesideIntakeThroughInvoke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
