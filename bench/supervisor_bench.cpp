// The runtime supervisor's inspection, which the front end asks for every
// 15 s, on a database with 100,000 tasks: the steady state (every anomaly
// already recorded) and an inspection that records every warning anew.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/time_text.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "runtime/runtime_state.h"
#include "runtime/supervisor.h"
#include "run_checks.h"
#include "temp_folder.h"

namespace {

using lumora::bench::make_temp_folder;

using namespace std::chrono_literals;

// Measures runtime inspection on a large generated database. Fixture creates the database,
// registers the supervisor and lets fill insert rows whose states follow from the row number, so
// the mix is the same on each run and only the times move with the clock. One benchmark inspects
// once beforehand and then times repeated reads; the other deletes the recorded warnings with the
// clock stopped before each timed inspection. Each benchmark call builds its own Fixture, so
// neither sees the other's records.
constexpr int kTasks = 100'000;

using lumora::bench::check;

// 100,000 tasks over five types and twelve stores, mostly finished; about 1%
// failed, 0.5% unknown, 1% running (half of them stale) and 0.5% duplicated
// payloads; one outbox command and one receipt per five tasks, two events per
// task, 40 account profiles and a few execution locks.
void fill(lumora::db::DbConnection& db) {
  using lumora::db::execute_sql;
  // Read once, so that all ages are measured from the same moment however long the inserts take.
  const auto now = lumora::clock().now();
  const std::string fresh = lumora::format_offset_text(now - 10s);
  const std::string stale = lumora::format_offset_text(now - 3600s);
  // Five divides the steps used for the states below, so each state falls on one type: failed
  // tasks are all customer_reply, unknown ones approval_task, running ones product_task and
  // pending ones sync_task.
  const char* types[] = {"customer_message", "customer_reply", "approval_task", "product_task", "sync_task"};

  // One transaction holds all the inserts, about 340,000 rows; otherwise SQLite would commit each
  // row on its own, which is far slower.
  check(lumora::db::execute_sql_unbound(db, "BEGIN").has_value(), "begin");
  for (int i = 0; i < kTasks; ++i) {
    const std::string id = "task-" + std::to_string(i);
    std::string status = "succeeded";
    // The remainders do not overlap, so the order of the tests does not matter. They give 1,000
    // failed, 500 unknown, 1,000 running and 10,000 pending tasks, and leave 87,500 succeeded.
    if (i % 100 == 1) status = "failed";
    else if (i % 200 == 2) status = "unknown";
    else if (i % 100 == 3) status = "running";
    else if (i % 10 == 4) status = "pending";
    // Other tasks are i seconds old, so ages spread from zero to about 27.8 hours at the last
    // task.
    const std::string updated_at =
        status == "running" && i % 200 == 3 ? stale : lumora::format_offset_text(now - std::chrono::seconds(i));
    // The 500 tasks with the shared text also share a type, customer_message, and an account,
    // account-5, since 200 is a multiple of both 5 and 40. Their stores vary among store-5,
    // store-1 and store-9. Other payloads carry i and are unique.
    const std::string payload = i % 200 == 5 ? R"({"text":"同一条消息"})"
                                             : R"({"conversation":")" + std::to_string(i) + R"(","text":"您好，请问这款药什么时候发货？"})";
    check(execute_sql(db,
                      "INSERT INTO tasks (id, tenant_id, device_id, store_id, account_id, task_type, source, "
                      "payload_json, status, created_at, updated_at) "
                      "VALUES (?1, 'tenant', 'device', ?2, ?3, ?4, 'intake', ?5, ?6, ?7, ?7)",
                      {id, "store-" + std::to_string(i % 12), "account-" + std::to_string(i % 40), types[i % 5],
                       payload, status, updated_at})
              .has_value(),
          "task");
    for (int e = 0; e < 2; ++e) {
      check(execute_sql(db,
                        "INSERT INTO task_events (id, task_id, event_type, message, created_at) "
                        "VALUES (?1, ?2, 'created', '', ?3)",
                        {id + "-event-" + std::to_string(e), id, updated_at})
                .has_value(),
            "event");
    }
    if (i % 5 == 0) {
      // The stricter test comes first because multiples of 500 are also multiples of 25. Of 20,000
      // commands 200 are failed, 3,800 pending and 16,000 done.
      const char* command_status = i % 500 == 0 ? "failed" : (i % 25 == 0 ? "pending" : "done");
      check(execute_sql(db,
                        "INSERT INTO outbox_commands (id, task_id, command_type, status, created_at, updated_at) "
                        "VALUES (?1, ?2, 'send_reply', ?3, ?4, ?4)",
                        {"cmd-" + std::to_string(i), id, command_status, updated_at})
                .has_value(),
            "command");
      // Multiples of 3,000 meet both tests and count as UNKNOWN: receipt 1500 is failed, receipt
      // 3000 is not. That makes 100 UNKNOWN and 33 failed.
      const char* receipt_status = i % 1000 == 0 ? "UNKNOWN" : (i % 1500 == 0 ? "failed" : "confirmed");
      check(execute_sql(db,
                        "INSERT INTO execution_receipts (id, task_id, executor, status, created_at) "
                        "VALUES (?1, ?2, 'simulated', ?3, ?4)",
                        {"receipt-" + std::to_string(i), id, receipt_status, updated_at})
                .has_value(),
            "receipt");
    }
  }
  // The ids account-0 to account-39 match the account_id values of the tasks, so every task has a
  // profile.
  for (int p = 0; p < 40; ++p) {
    check(execute_sql(db,
                      "INSERT INTO account_profiles (id, platform, store_id, account_id, login_state, health_state, "
                      "created_at, updated_at, account_name, last_verified_at) "
                      "VALUES (?1, ?2, 'store-1', ?1, 'LOGGED_IN', 'READY', ?3, ?3, ?1, ?3)",
                      {"account-" + std::to_string(p), p % 2 ? "meituan" : "jd", fresh})
              .has_value(),
          "profile");
  }
  // Expiry runs from 200 s ago in steps of 60 s: locks 0 to 3 have expired, lock 3 by 20 s, and
  // locks 4 to 7 still hold, lock 4 for 40 s. The times are relative to the start of fill, so a
  // slow fill uses up part of that.
  for (int l = 0; l < 8; ++l) {
    check(execute_sql(db,
                      "INSERT INTO execution_locks (lock_key, owner, expires_at, created_at, updated_at) "
                      "VALUES (?1, 'outbox-worker-1', ?2, ?2, ?2)",
                      {"lock-" + std::to_string(l), lumora::format_offset_text(now + std::chrono::seconds(60 * l - 200))})
              .has_value(),
          "lock");
  }
  check(lumora::db::execute_sql_unbound(db, "COMMIT").has_value(), "commit");
}

struct Fixture {
  std::filesystem::path folder = make_temp_folder();
  lumora::db::DbConnection db;

  Fixture() {
    const auto path = folder / "kestrelon.sqlite3";
    // The database has to be initialised before the connection is opened, as registering and
    // filling both write through that connection to existing tables.
    check(lumora::db::init_database(path).has_value(), "init_database");
    auto opened = lumora::db::open_database(path);
    check(opened.has_value(), "open");
    db = std::move(*opened);
    check(lumora::runtime::register_runtime_supervisor(db).has_value(), "register");
    fill(db);
  }
  ~Fixture() { std::filesystem::remove_all(folder); }
};

void BM_InspectRuntime100kTasksSteadyState(benchmark::State& state) {
  Fixture fixture;
  auto first = lumora::runtime::inspect_runtime(fixture.db);  // records every warning once
  if (!first) state.SkipWithError(first.error().c_str());
  for (auto _ : state) {
    // Times the JSON call, not inspect_runtime alone.
    auto json = lumora::runtime::get_runtime_supervisor_json(fixture.db);
    if (!json) state.SkipWithError(json.error().c_str());
    benchmark::DoNotOptimize(json);
  }
}

void BM_InspectRuntime100kTasksAllWarningsNew(benchmark::State& state) {
  Fixture fixture;
  std::size_t warnings = 0;
  for (auto _ : state) {
    state.PauseTiming();
    check(lumora::db::execute_sql_unbound(fixture.db, "DELETE FROM task_runtime_logs").has_value(), "reset");
    // Only the warning events go; the 200,000 created events stay, so the table keeps its size for
    // each inspection.
    check(lumora::db::execute_sql_unbound(fixture.db, "DELETE FROM task_events WHERE event_type = 'runtime_warning'")
              .has_value(),
          "reset");
    state.ResumeTiming();
    auto status = lumora::runtime::inspect_runtime(fixture.db);
    if (!status) state.SkipWithError(status.error().c_str());
    else warnings = status->warnings.size();
  }
  // The count comes from the last successful inspection and stays 0 if none succeeded.
  state.counters["warnings"] = static_cast<double>(warnings);
}

BENCHMARK(BM_InspectRuntime100kTasksSteadyState)->Unit(benchmark::kMillisecond);
// With a fixed count the library does not call the function again to find one, so the costly
// Fixture is not rebuilt for trial runs.
BENCHMARK(BM_InspectRuntime100kTasksAllWarningsNew)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
