/*
 * Runs the supervisor's inspection against a migrated SQLite file and checks both the status it
 * returns and the rows it leaves behind. A test inserts tasks, commands, receipts or locks, calls
 * the inspection, and compares counts, warnings and health. Passes within a test build on each
 * other: a warning recorded by one pass is left out of the next, so the order of calls matters.
 * Time comes from a fixed clock that moves only when a test advances it. The platform state rule
 * and the JSON writer are checked on hand-built records without a database.
 */
#include "runtime/supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/time_text.h"
#include "db/init_database.h"
#include "runtime/runtime_state.h"
#include "runtime/supervisor_status.h"
#include "support/temp_dir.h"

namespace lumora::runtime {
namespace {

using namespace std::chrono;
using lumora::testing::TempDir;

// Nine fraction digits in the offset form: "2025-03-04T10:20:30.123456700+00:00".
const TimePoint kNow = TimePoint(sys_days{year{2025} / 3 / 4} + 10h + 20min + 30s + 123456700ns);
const std::string kNowText = "2025-03-04T10:20:30.123456700+00:00";

// Only whole seconds are taken off, so the fraction of kNow stays: ago(300s) is
// 10:15:30.123456700. A negative age gives a time in the future.
std::string ago(seconds age) { return format_offset_text(kNow - age); }

// The text is the same whatever letter case the task's status has. It is also what a repeated
// warning is recognised by, together with the task id.
const std::string kStale = "任务长时间处于 RUNNING，未观察到后续状态";

// A migrated database file with the runtime rows as the set-up leaves them,
// and the clock standing at kNow.
class SupervisorTest : public ::testing::Test {
 protected:
  // The file has to be migrated before it is opened, and both runtime rows are written before a
  // test's first pass. The supervisor's row therefore starts as ready with heartbeat kNow, which
  // the failure tests use to show that a pass wrote nothing. A failed assertion here keeps the
  // test body from running.
  void SetUp() override {
    auto created = db::init_database(path_);
    ASSERT_TRUE(created) << created.error();
    auto opened = db::open_database(path_);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
    ASSERT_TRUE(register_runtime_supervisor(db_));
    ASSERT_TRUE(record_outbox_worker_status(db_, "ready", std::nullopt));
  }

  // Parameters are bound in order to ?1, ?2 and so on. A failed assertion returns from this helper
  // only; the test is marked as failed but its body goes on.
  void run(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    auto ran = db::execute_sql(db_, sql, params);
    ASSERT_TRUE(ran) << db::db_error_text(ran.error()) << " in " << sql;
  }

  // With its defaults the task draws no warning: it is pending, and ten seconds old.
  void add_task(std::string_view id, std::string_view status = "pending", const std::string& updated_at = ago(10s),
                std::string_view type = "customer_message") {
    // A payload of its own, so that such a task is never a duplicate.
    insert_task(id, type, "store-1", "account-1", "{\"id\":\"" + std::string(id) + "\"}", status, updated_at);
  }

  // The payload is the caller's, so two calls can form a duplicate group. An absent store or
  // account is kept distinct from an empty one, which the duplicate test needs.
  void add_scoped_task(std::string_view id, std::string_view type, std::optional<std::string> store_id,
                       std::optional<std::string> account_id, std::string_view payload) {
    insert_task(id, type, store_id, account_id, payload, "pending", ago(10s));
  }

  // The one timestamp is bound to both created_at and updated_at, so a new task has equal times.
  // The recent-task test and one of the repairs in the database failure test rely on that.
  void insert_task(std::string_view id, std::string_view type, const std::optional<std::string>& store_id,
                   const std::optional<std::string>& account_id, std::string_view payload, std::string_view status,
                   const std::string& updated_at) {
    run("INSERT INTO tasks (id, tenant_id, device_id, store_id, account_id, task_type, source, payload_json, "
        "status, created_at, updated_at) VALUES (?1, 'tenant', 'device', ?2, ?3, ?4, 'test', ?5, ?6, ?7, ?7)",
        {id, store_id, account_id, type, payload, status, updated_at});
  }

  // The time given decides which failed command is the oldest, and so which task the outbox
  // warning names.
  void add_outbox_command(std::string_view id, std::string_view task_id, std::string_view status,
                          const std::string& updated_at) {
    run("INSERT INTO outbox_commands (id, task_id, command_type, status, created_at, updated_at) "
        "VALUES (?1, ?2, 'send_reply', ?3, ?4, ?4)",
        {id, task_id, status, updated_at});
  }

  // A receipt has only a creation time here; it decides which receipt of a status is the oldest.
  void add_receipt(std::string_view id, std::string_view task_id, std::string_view status,
                   const std::string& created_at) {
    run("INSERT INTO execution_receipts (id, task_id, executor, status, created_at) "
        "VALUES (?1, ?2, 'simulated', ?3, ?4)",
        {id, task_id, status, created_at});
  }

  // This is a writing pass, not a plain read: it updates the supervisor's row and records new
  // warnings. EXPECT is used because ASSERT cannot return from a function with a result; on
  // failure the caller gets a default status instead of reading an empty result.
  RuntimeSupervisorStatus inspect() {
    auto status = inspect_runtime(db_);
    EXPECT_TRUE(status) << status.error();
    return std::move(status).value_or(RuntimeSupervisorStatus{});
  }

  // A failed query gives -1, which no COUNT(*) can equal, so the caller's comparison fails too.
  std::int64_t count(std::string_view sql) {
    auto counted = db::query_count(db_, sql);
    EXPECT_TRUE(counted) << counted.error();
    return counted.value_or(-1);
  }

  // status | last_heartbeat | last_error of the supervisor's row.
  std::string supervisor_row() {
    // In SQL a single NULL operand makes a whole || chain NULL, so the columns that may be NULL
    // are turned into text first. If the read fails, the error text is returned and shows up in
    // the failed comparison.
    auto row = db::query_single_row(
        db_,
        "SELECT status || ' | ' || COALESCE(last_heartbeat, 'NULL') || ' | ' || COALESCE(last_error, 'NULL') "
        "FROM runtime_state WHERE id = 'runtime-supervisor'",
        {}, db::text_column0);
    return row ? *row : db::db_error_text(row.error());
  }

  // The order of these members matters. path_ is built from dir_, and the override refers to
  // clock_. The connection comes last and is therefore destroyed first, before the directory that
  // holds its file.
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "kestrelon.sqlite3";
  FixedClock clock_{kNow};
  ScopedClockOverride clock_override_{clock_};
  db::DbConnection db_;
};

// Order and repeats are kept, so tests can check the sequence of the warnings and a task that is
// named more than once.
std::vector<std::string> warning_task_ids(const RuntimeSupervisorStatus& status) {
  std::vector<std::string> ids;
  for (const auto& warning : status.warnings) ids.push_back(warning.task_id);
  return ids;
}

std::vector<std::string> warning_messages(const RuntimeSupervisorStatus& status) {
  std::vector<std::string> messages;
  for (const auto& warning : status.warnings) messages.push_back(warning.message);
  return messages;
}

// Without any tasks the pass still writes every key: zero counts, empty arrays and null for the
// error. It also moves the supervisor's row from ready to normal.
TEST_F(SupervisorTest, EmptyDatabaseIsNormalAndWritesEveryKeyInOrder) {
  RuntimeSupervisorStatus status = inspect();
  auto json = serialize_runtime_supervisor_status(status);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"system_status":"normal","last_heartbeat":"2025-03-04T10:20:30.123456700+00:00","last_error":null,)"
            R"("task_counts":{"total":0,"customer_message":0,"customer_reply":0,"approval_task":0,"product_task":0,)"
            R"("running":0,"unknown":0,"failed":0},"outbox_counts":{"total":0,"pending":0,"executing":0,"failed":0},)"
            R"("receipt_counts":{"total":0,"confirmed":0,"unknown":0,"failed":0},)"
            R"("execution":{"executor_status":"ready","worker_status":"ready","active_locks":0,"execution_log_count":0},)"
            R"("platforms":[],"task_event_count":0,"warnings":[],"recent_tasks":[],"services":[]})");
  EXPECT_EQ(supervisor_row(), "normal | " + kNowText + " | NULL");

  // This runs a second pass at the same fixed time. Equal JSON shows that the first pass recorded
  // nothing that a later one would count.
  auto through_command = get_runtime_supervisor_json(db_);
  ASSERT_TRUE(through_command) << through_command.error();
  EXPECT_EQ(*through_command, *json);
}

// Each case is a task of its own in a single pass, so the expected result is the set of ids marked
// stale.
TEST_F(SupervisorTest, StaleRunningRuleNeedsAZoneAndMoreThanThreeHundredSeconds) {
  struct Case {
    const char* id;
    const char* status;
    std::string updated_at;
    bool stale;
  };
  // Now is 10:20:30.1234567 UTC. The time 18:15:29.1234567+08:00 is 10:15:29.1234567 UTC, 301
  // seconds old and stale; 18:15:31.5+08:00 is about 298.6 seconds old and is not. The two times
  // at 10:00:00 are written alike but for the offset, and only the one with an offset counts. An
  // unreadable time, a future time and the status executing give no warning either.
  const Case cases[] = {
      {"exactly-300", "Running", ago(300s), false},
      {"301-offset", "Running", ago(301s), true},
      {"301-zulu", "RUNNING", format_now_text(kNow - 301s), true},
      {"301-east", "running", "2025-03-04T18:15:29.1234567+08:00", true},
      {"299-east", "running", "2025-03-04T18:15:31.5+08:00", false},
      {"space-with-offset", "running", "2025-03-04 10:00:00+00:00", true},
      {"sqlite-form", "running", "2025-03-04 10:00:00", false},
      {"not-a-time", "running", "yesterday", false},
      {"executing", "executing", ago(3600s), false},
      {"future", "running", ago(-600s), false},
  };
  for (const Case& c : cases) add_task(c.id, c.status, c.updated_at);

  RuntimeSupervisorStatus status = inspect();
  std::set<std::string> expected;
  for (const Case& c : cases) {
    if (c.stale) expected.insert(c.id);
  }
  const auto ids = warning_task_ids(status);
  // The set ignores order, which is not the subject here. The size check after it catches a task
  // that was warned about twice, since a set would hide that.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), expected);
  EXPECT_EQ(ids.size(), expected.size());
  for (const auto& warning : status.warnings) EXPECT_EQ(warning.message, kStale);
  // All ten tasks count as running, the executing one included, so this count is wider than the
  // stale rule, which looks at running alone.
  EXPECT_EQ(status.task_counts.running, static_cast<std::int64_t>(std::size(cases)));
}

// The task starts at exactly 300 seconds, which is still within the limit, and one second more
// tips it over. The later passes check that the recorded warning silences itself.
TEST_F(SupervisorTest, StaleTaskWarnsOnceThenHealthReturnsToNormal) {
  add_task("task-1", "Running", ago(300s));
  RuntimeSupervisorStatus first = inspect();
  EXPECT_TRUE(first.warnings.empty());
  EXPECT_EQ(first.system_status, SystemStatus::kNormal);

  // The task's age goes from 300 to 301 seconds without any change to its row.
  clock_.advance(1s);
  const std::string heartbeat = format_offset_text(kNow + 1s);
  RuntimeSupervisorStatus second = inspect();
  ASSERT_EQ(second.warnings.size(), 1u);
  EXPECT_EQ(second.warnings[0].task_id, "task-1");
  EXPECT_EQ(second.warnings[0].event_type, "runtime_warning");
  EXPECT_EQ(second.warnings[0].message, kStale);
  EXPECT_EQ(second.warnings[0].created_at, heartbeat);
  EXPECT_EQ(second.system_status, SystemStatus::kNeedsAction);
  EXPECT_EQ(second.last_error, kStale);
  EXPECT_EQ(supervisor_row(), "needs_action | " + heartbeat + " | " + kStale);

  // The history holds one log row and one event, written at the same time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_runtime_logs WHERE task_id = 'task-1' AND event_type = "
                  "'runtime_warning' AND id GLOB 'runtime-log-" +
                  std::string(32, '?') + "' AND created_at = '" + heartbeat + "'"),
            1);
  // The ids are checked by shape only. In the log id each '?' of the GLOB stands for one
  // character, 32 after the prefix; the event id is checked for its length of 38. The event
  // carries the same time as the log row and the heartbeat.
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_events WHERE task_id = 'task-1' AND event_type = 'runtime_warning' "
                  "AND payload_json = '{\"source\":\"runtime_supervisor\"}' AND length(id) = 38 AND created_at = '" +
                  heartbeat + "'"),
            1);
  EXPECT_EQ(second.task_event_count, 0);  // counted before the warnings are recorded

  // The task is still stale, but its warning is already on record. A stale task is not among the
  // counted problems, so health goes back to normal and the last error is cleared. The event count
  // now includes the event of the pass before.
  RuntimeSupervisorStatus third = inspect();
  EXPECT_TRUE(third.warnings.empty());
  EXPECT_EQ(third.system_status, SystemStatus::kNormal);
  EXPECT_EQ(third.last_error, std::nullopt);
  EXPECT_EQ(third.task_event_count, 1);

  // Finished, then stuck in running again: the same warning is not repeated.
  run("UPDATE tasks SET status = 'done' WHERE id = 'task-1'");
  inspect();
  // The age is taken from kNow while the clock is one second ahead, so the task is 901 seconds
  // old. A new update time does not make the warning new, because its task and message are the
  // same.
  run("UPDATE tasks SET status = 'running', updated_at = ?1 WHERE id = 'task-1'", {ago(900s)});
  RuntimeSupervisorStatus again = inspect();
  EXPECT_TRUE(again.warnings.empty());
  EXPECT_EQ(again.system_status, SystemStatus::kNormal);
}

// Unlike a stale task, a failed or unknown one keeps health at needs_action for as long as its row
// is counted, even when there is nothing new to warn about.
TEST_F(SupervisorTest, FailedAndUnknownTasksKeepNeedingActionWithoutLastError) {
  add_task("task-unknown", "Unknown", ago(50s));
  add_task("task-failed", "FAILED", ago(5s));

  RuntimeSupervisorStatus first = inspect();
  // Tasks are looked at from the latest update back, so the one from 5 seconds ago comes before
  // the one from 50 seconds ago although it was inserted second. The first warning also supplies
  // last_error.
  EXPECT_EQ(warning_task_ids(first), (std::vector<std::string>{"task-failed", "task-unknown"}));
  EXPECT_EQ(warning_messages(first), (std::vector<std::string>{"任务处于 FAILED，需要人工检查失败原因",
                                                               "任务处于 UNKNOWN，平台结果尚未确认"}));
  EXPECT_EQ(first.system_status, SystemStatus::kNeedsAction);
  EXPECT_EQ(first.last_error, "任务处于 FAILED，需要人工检查失败原因");
  EXPECT_EQ(first.task_counts.failed, 1);
  EXPECT_EQ(first.task_counts.unknown, 1);

  // Nothing is new in this pass, so there are no warnings and last_error is NULL, yet the two
  // counts still hold the health down.
  RuntimeSupervisorStatus later = inspect();
  EXPECT_TRUE(later.warnings.empty());
  EXPECT_EQ(later.system_status, SystemStatus::kNeedsAction);
  EXPECT_EQ(later.last_error, std::nullopt);
  EXPECT_EQ(supervisor_row(), "needs_action | " + kNowText + " | NULL");
}

// The warning text contains the number of failures. Repeated passes with the same number stay
// silent, while a higher number makes a new text and so a new warning.
TEST_F(SupervisorTest, GrowingOutboxFailuresGiveANewWarningForTheOldestFailedCommand) {
  add_task("task-1");
  add_task("task-2");
  add_outbox_command("cmd-ready", "task-1", "Ready", ago(1s));
  add_outbox_command("cmd-pending", "task-1", "pending", ago(1s));
  add_outbox_command("cmd-running", "task-1", "RUNNING", ago(1s));
  add_outbox_command("cmd-progress", "task-1", "in_progress", ago(1s));
  add_outbox_command("cmd-done", "task-1", "done", ago(1s));
  add_outbox_command("cmd-failed-1", "task-2", "failed", ago(50s));

  RuntimeSupervisorStatus first = inspect();
  // Ready and pending count as pending, RUNNING and in_progress as executing, all without regard
  // to letter case. The done command is in the total only: 2 + 2 + 1 + 1 = 6.
  EXPECT_EQ(first.outbox_counts.total, 6);
  EXPECT_EQ(first.outbox_counts.pending, 2);
  EXPECT_EQ(first.outbox_counts.executing, 2);
  EXPECT_EQ(first.outbox_counts.failed, 1);
  EXPECT_EQ(warning_task_ids(first), (std::vector<std::string>{"task-2"}));
  EXPECT_EQ(warning_messages(first),
            (std::vector<std::string>{"Outbox 中有 1 个失败命令，当前仅记录未自动重试"}));
  EXPECT_TRUE(inspect().warnings.empty());

  // At 100 seconds this command is older than the first failure at 50 seconds, although it was
  // inserted later. The new warning therefore names task-1 instead of task-2.
  add_outbox_command("cmd-failed-2", "task-1", "FAILED", ago(100s));
  RuntimeSupervisorStatus grown = inspect();
  EXPECT_EQ(grown.outbox_counts.failed, 2);
  EXPECT_EQ(warning_task_ids(grown), (std::vector<std::string>{"task-1"}));
  EXPECT_EQ(warning_messages(grown),
            (std::vector<std::string>{"Outbox 中有 2 个失败命令，当前仅记录未自动重试"}));
  EXPECT_EQ(grown.system_status, SystemStatus::kNeedsAction);
}

// The receipts of one status share one warning, which names the task of the oldest of them.
TEST_F(SupervisorTest, ReceiptsAreCountedWithoutLetterCaseAndWarnOnTheOldest) {
  add_task("task-1");
  add_task("task-2");
  add_receipt("r-1", "task-1", "CONFIRMED", ago(10s));
  add_receipt("r-2", "task-1", "confirmed", ago(10s));
  add_receipt("r-3", "task-2", "Unknown", ago(90s));
  add_receipt("r-4", "task-1", "unknown", ago(30s));
  add_receipt("r-5", "task-1", "FAILED", ago(30s));
  add_receipt("r-6", "task-2", "pending", ago(30s));

  RuntimeSupervisorStatus status = inspect();
  // The pending receipt appears in the total alone: 2 confirmed + 2 unknown + 1 failed + 1 other =
  // 6.
  EXPECT_EQ(status.receipt_counts.total, 6);
  EXPECT_EQ(status.receipt_counts.confirmed, 2);
  EXPECT_EQ(status.receipt_counts.unknown, 2);
  EXPECT_EQ(status.receipt_counts.failed, 1);
  // Of the unknown receipts r-3 is the oldest at 90 seconds, so task-2 stands for both. The
  // unknown group is reported before the failed one.
  EXPECT_EQ(warning_task_ids(status), (std::vector<std::string>{"task-2", "task-1"}));
  EXPECT_EQ(warning_messages(status), (std::vector<std::string>{"检测到 2 个 UNKNOWN 执行回执，平台结果仍未确认",
                                                                "检测到 1 个 FAILED 执行回执，需要人工检查"}));

  // The warnings are on record now, but the unknown and failed counts are not zero, so health does
  // not recover.
  RuntimeSupervisorStatus later = inspect();
  EXPECT_TRUE(later.warnings.empty());
  EXPECT_EQ(later.system_status, SystemStatus::kNeedsAction);
}

// Tasks are duplicates when type, store, account and payload agree, with NULL and an empty string
// taken as equal. So task-a and task-b form a pair, while task-c differs in its account and task-d
// in its payload; the three approval tasks form the other group.
TEST_F(SupervisorTest, NullAndEmptyScopesFormOneDuplicateGroup) {
  const std::string payload = R"({"text":"你好"})";
  add_scoped_task("task-b", "customer_reply", std::nullopt, "account-1", payload);
  add_scoped_task("task-a", "customer_reply", "", "account-1", payload);
  add_scoped_task("task-c", "customer_reply", "", "other", payload);
  add_scoped_task("task-d", "customer_reply", "", "account-1", R"({"text":"再见"})");
  add_scoped_task("task-z", "approval_task", "store-1", std::nullopt, payload);
  add_scoped_task("task-y", "approval_task", "store-1", "", payload);
  add_scoped_task("task-x", "approval_task", "store-1", std::nullopt, payload);

  RuntimeSupervisorStatus status = inspect();
  // The lowest id stands for its group: task-x although it was inserted last of its three, and
  // task-a although task-b came first.
  EXPECT_EQ(warning_task_ids(status), (std::vector<std::string>{"task-x", "task-a"}));
  EXPECT_EQ(warning_messages(status),
            (std::vector<std::string>{"检测到 approval_task 可能重复记录，共 3 条；当前未执行任何动作",
                                      "检测到 customer_reply 可能重复记录，共 2 条；当前未执行任何动作"}));
  EXPECT_EQ(status.system_status, SystemStatus::kNeedsAction);

  // A duplicate group is not a counted problem: once recorded, health is normal.
  RuntimeSupervisorStatus later = inspect();
  EXPECT_TRUE(later.warnings.empty());
  EXPECT_EQ(later.system_status, SystemStatus::kNormal);
}

// There are no tasks, commands or receipts, so the worker's status alone can change the health.
// Each round overwrites the same worker row.
TEST_F(SupervisorTest, WorkerStatusDecidesHealthWhenNothingElseIsWrong) {
  struct Case {
    const char* worker_status;
    SystemStatus expected;
  };
  // Letter case is ignored but spaces are not trimmed: DEGRADED needs action, while "degraded "
  // with a trailing space matches nothing and leaves health normal.
  const Case cases[] = {
      {"DEGRADED", SystemStatus::kNeedsAction}, {"Failed", SystemStatus::kNeedsAction},
      {"idle", SystemStatus::kNormal},          {"running", SystemStatus::kNormal},
      {"degraded ", SystemStatus::kNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worker_status);
    ASSERT_TRUE(record_outbox_worker_status(db_, c.worker_status, "moving on failed"));
    RuntimeSupervisorStatus status = inspect();
    EXPECT_EQ(status.execution.worker_status, c.worker_status);
    EXPECT_EQ(status.system_status, c.expected);
    // The error text stored with the worker's status is not passed on as the supervisor's last
    // error.
    EXPECT_EQ(status.last_error, std::nullopt);
  }
  // The executor's status plays no part.
  run("UPDATE runtime_state SET status = 'failed' WHERE component = 'execution_engine'");
  // Without its row the worker is reported as not_initialized, which does not count against
  // health.
  run("DELETE FROM runtime_state WHERE component = 'outbox_worker'");
  RuntimeSupervisorStatus status = inspect();
  EXPECT_EQ(status.execution.executor_status, "failed");
  EXPECT_EQ(status.execution.worker_status, "not_initialized");
  EXPECT_EQ(status.system_status, SystemStatus::kNormal);
}

// The 25 tasks take the five types in turn. Type names are compared with letter case, so the five
// Product_task rows are in the total but in none of the four type counts.
TEST_F(SupervisorTest, CountsEveryTaskAndReturnsTheTwentyMostRecentlyUpdated) {
  const char* types[] = {"customer_message", "customer_reply", "approval_task", "product_task", "Product_task"};
  for (int i = 0; i < 25; ++i) {
    add_task("task-" + std::to_string(i), "pending", ago(seconds(100 - i)), types[i % 5]);
  }
  RuntimeSupervisorStatus status = inspect();
  EXPECT_EQ(status.task_counts.total, 25);
  EXPECT_EQ(status.task_counts.customer_message, 5);
  EXPECT_EQ(status.task_counts.customer_reply, 5);
  EXPECT_EQ(status.task_counts.approval_task, 5);
  EXPECT_EQ(status.task_counts.product_task, 5);
  ASSERT_EQ(status.recent_tasks.size(), 20u);
  // Task i was updated 100 - i seconds ago, so task-24 is the newest at 76 seconds. Entry 19 is
  // task-5 at 95 seconds, and task-4 down to task-0 are cut off.
  for (int i = 0; i < 20; ++i) {
    const RuntimeRecentTask& task = status.recent_tasks[i];
    EXPECT_EQ(task.id, "task-" + std::to_string(24 - i));
    EXPECT_EQ(task.updated_at, ago(seconds(76 + i)));
    EXPECT_EQ(task.created_at, task.updated_at);
  }
}

// Now is 10:20:30.1234567. The expiries at 30.124 and 31 lie after it and are active; 30 and
// 09:00:00.5 are past, and the one equal to now counts as expired. That leaves two.
TEST_F(SupervisorTest, ActiveLocksAreThoseExpiringAfterNow) {
  const char* expiries[] = {"2025-03-04T10:20:30.124+00:00", "2025-03-04T10:20:31+00:00",
                            "2025-03-04T10:20:30+00:00", "2025-03-04T10:20:30.123456700+00:00",
                            "2025-03-04T09:00:00.5+00:00"};
  int n = 0;
  for (const char* expires_at : expiries) {
    run("INSERT INTO execution_locks (lock_key, owner, expires_at, created_at, updated_at) "
        "VALUES (?1, 'outbox-worker-1', ?2, ?2, ?2)",
        {"lock-" + std::to_string(n++), expires_at});
  }
  add_task("task-1");
  add_outbox_command("cmd-1", "task-1", "done", ago(1s));
  for (const char* id : {"log-1", "log-2"}) {
    run("INSERT INTO outbox_execution_logs (id, command_id, task_id, owner, status, created_at) "
        "VALUES (?1, 'cmd-1', 'task-1', 'outbox-worker-1', 'done', ?2)",
        {id, ago(1s)});
  }
  // The execution part is loaded directly, without a full pass, so nothing is written.
  auto execution = load_execution_status(db_);
  ASSERT_TRUE(execution) << execution.error();
  EXPECT_EQ(execution->active_locks, 2);
  EXPECT_EQ(execution->execution_log_count, 2);
  EXPECT_EQ(execution->executor_status, "ready");
}

// The mapping works on a profile row alone, so no fixture is needed. The health state decides
// first, and the login state matters only where health is UNKNOWN.
TEST(PlatformStatusFromProfile, StateFollowsHealthLoginAndVerification) {
  const std::string kVerified = "身份已核验；V1 仍为模拟适配器，真实平台执行未启用";
  const std::string kUnverified = "状态已登记为 READY，但没有身份核验记录，不允许执行";
  const std::string kLogin = "尚未完成可验证的平台登录，不能执行";
  const std::string kNoState = "尚未获得可验证的平台状态，不能执行";
  struct Case {
    const char* health;
    const char* login;
    std::optional<std::string> verified_at;
    const char* state;
    bool verified;
    std::string message;
  };
  // READY stays READY only with a verification time that is not blank, even if the login says
  // logged_out; three spaces count as none. Known states are matched without letter case and
  // returned in capitals. Anything else becomes UNKNOWN, such as NOT_INSTALLED or " READY" with
  // its leading space, even when a verification time is present.
  const Case cases[] = {
      {"READY", "LOGGED_IN", "2025-03-01T00:00:00+00:00", "READY", true, kVerified},
      {"ready", "logged_out", "2025-03-01T00:00:00+00:00", "READY", true, kVerified},
      {"READY", "LOGGED_IN", "   ", "UNKNOWN", false, kUnverified},
      {"Ready", "LOGGED_IN", std::nullopt, "UNKNOWN", false, kUnverified},
      {"login_required", "LOGGED_IN", std::nullopt, "LOGIN_REQUIRED", false, kLogin},
      {"INITIALIZING", "logged_out", std::nullopt, "INITIALIZING", false, kNoState},
      {"account_error", "x", std::nullopt, "ACCOUNT_ERROR", false, kNoState},
      {"Network_Error", "x", std::nullopt, "NETWORK_ERROR", false, kNoState},
      {"BLOCKED", "x", std::nullopt, "BLOCKED", false, kNoState},
      {"paused", "x", std::nullopt, "PAUSED", false, kNoState},
      {"FAILED", "LOGGED_OUT", "2025-03-01T00:00:00+00:00", "FAILED", false, kNoState},
      {"UNKNOWN", "Logged_Out", std::nullopt, "LOGIN_REQUIRED", false, kLogin},
      {"NOT_INSTALLED", "LOGGED_IN", "2025-03-01T00:00:00+00:00", "UNKNOWN", false, kNoState},
      {" READY", "LOGGED_IN", "2025-03-01T00:00:00+00:00", "UNKNOWN", false, kNoState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.health) + " / " + c.login);
    // The record is filled by position: platform, account id, account name, health, login,
    // verification time. Health and login are both text, so swapping them would still compile.
    AccountProfileRow profile{"meituan", "acct-1", "旗舰店", c.health, c.login, c.verified_at};
    RuntimePlatformStatus status = platform_status_from_profile(profile);
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.verified, c.verified);
    EXPECT_EQ(status.message, c.message);
    // Execution stays off in every case, a verified READY account included. The verification time
    // is handed through unchanged, even when it is blank and was not accepted.
    EXPECT_FALSE(status.can_execute);
    EXPECT_EQ(status.last_verified_at, c.verified_at);
    EXPECT_EQ(status.platform_id, "meituan");
    EXPECT_EQ(status.account_name, "旗舰店");
  }
  // A name of only spaces and tabs counts as missing, and the account id takes its place.
  AccountProfileRow unnamed{"jd", "acct-2", " \t", "READY", "", std::nullopt};
  EXPECT_EQ(platform_status_from_profile(unnamed).account_name, "acct-2");
}

TEST_F(SupervisorTest, PlatformsAreOrderedByPlatformNameAndId) {
  struct Profile {
    const char* id;
    const char* platform;
    const char* account_id;
    const char* account_name;
  };
  // The expected order is by platform, then name, then account id, so m-1 precedes m-2 where both
  // are named B. The account j-0 has an empty stored name and sorts ahead of Z, although the
  // returned record shows its id as the name.
  const Profile profiles[] = {{"p1", "meituan", "m-2", "B"}, {"p2", "jd", "j-1", "Z"},
                              {"p3", "meituan", "m-3", "A"}, {"p4", "meituan", "m-1", "B"},
                              {"p5", "jd", "j-0", ""}};
  for (const Profile& p : profiles) {
    run("INSERT INTO account_profiles (id, platform, store_id, account_id, login_state, health_state, "
        "created_at, updated_at, account_name) VALUES (?1, ?2, 'store-1', ?3, 'LOGGED_IN', 'LOGIN_REQUIRED', "
        "?4, ?4, ?5)",
        {p.id, p.platform, p.account_id, ago(1s), p.account_name});
  }
  RuntimeSupervisorStatus status = inspect();
  std::vector<std::string> order;
  for (const auto& platform : status.platforms) order.push_back(platform.account_id + "=" + platform.account_name);
  EXPECT_EQ(order, (std::vector<std::string>{"j-0=j-0", "j-1=Z", "m-3=A", "m-1=B", "m-2=B"}));
  EXPECT_EQ(status.system_status, SystemStatus::kNormal);  // platform states play no part in health
}

// The record is filled by hand, so the writer can be checked with values that an inspection does
// not produce here, such as abnormal health and a negative count.
TEST(RuntimeSupervisorStatusJson, WritesNestedRecordsNullsAndEscapes) {
  RuntimeSupervisorStatus status;
  status.system_status = SystemStatus::kAbnormal;
  status.last_heartbeat = "2025-03-04T10:20:30+00:00";
  // The text holds quotes, a backslash and a real line break, which must come out escaped, next to
  // characters beyond ASCII that stay as they are.
  status.last_error = "路径 \"C:\\temp\"\n";
  // These lists fill the members by position, so a change in the order of the struct's members
  // changes what the numbers mean. Most values differ from one another to show up swapped fields.
  status.task_counts = {7, 1, 2, 3, -4, 5, 6, 7};
  status.execution = {"ready", "degraded", 1, 9};
  status.platforms.push_back({"jd", "a", "店", "UNKNOWN", false, false, "m", std::nullopt});
  status.platforms.push_back({"jd", "b", "b", "READY", true, false, "m", "2025-03-01T00:00:00+00:00"});
  status.task_event_count = 12;
  status.warnings.push_back({"t", "runtime_warning", "x\"y", "2025-03-04T10:20:30+00:00"});
  status.recent_tasks.push_back({"t", "customer_message", "running", "c", "u"});
  auto json = serialize_runtime_supervisor_status(status);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"system_status":"abnormal","last_heartbeat":"2025-03-04T10:20:30+00:00",)"
            R"("last_error":"路径 \"C:\\temp\"\n",)"
            R"("task_counts":{"total":7,"customer_message":1,"customer_reply":2,"approval_task":3,"product_task":-4,)"
            R"("running":5,"unknown":6,"failed":7},"outbox_counts":{"total":0,"pending":0,"executing":0,"failed":0},)"
            R"("receipt_counts":{"total":0,"confirmed":0,"unknown":0,"failed":0},)"
            R"("execution":{"executor_status":"ready","worker_status":"degraded","active_locks":1,"execution_log_count":9},)"
            R"("platforms":[{"platform_id":"jd","account_id":"a","account_name":"店","state":"UNKNOWN","verified":false,)"
            R"("can_execute":false,"message":"m","last_verified_at":null},)"
            R"({"platform_id":"jd","account_id":"b","account_name":"b","state":"READY","verified":true,)"
            R"("can_execute":false,"message":"m","last_verified_at":"2025-03-01T00:00:00+00:00"}],)"
            R"("task_event_count":12,)"
            R"("warnings":[{"task_id":"t","event_type":"runtime_warning","message":"x\"y","created_at":"2025-03-04T10:20:30+00:00"}],)"
            R"("recent_tasks":[{"id":"t","task_type":"customer_message","status":"running","created_at":"c","updated_at":"u"}],)"
            R"("services":[]})");
}

// A warning consists of a log row and a task event. The test makes the second insert fail and
// checks that the first does not survive it, both inside a pass and in a direct call.
TEST_F(SupervisorTest, AWarningIsNeverLeftWithoutItsTaskEvent) {
  add_task("task-1", "failed");
  // The trigger aborts any insert into task_events with a fixed message, which must come back
  // unchanged as the error.
  run("CREATE TRIGGER refuse_events BEFORE INSERT ON task_events BEGIN SELECT RAISE(ABORT, 'events refused'); END");

  auto failed = inspect_runtime(db_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "events refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_runtime_logs"), 0);
  // The row still says ready, as the set-up wrote it, so the failed pass did not store its health
  // either.
  EXPECT_EQ(supervisor_row(), "ready | " + kNowText + " | NULL");

  // Called on its own, outside any transaction, it leaves nothing behind either.
  auto direct = record_runtime_warning(db_, "task-1", "direct");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "events refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_runtime_logs"), 0);

  run("DROP TRIGGER refuse_events");
  // The result tells whether the warning was new: true when it was written, false when the same
  // task and message were already there. The comparison of messages is exact, so Direct counts as
  // another warning than direct.
  EXPECT_EQ(record_runtime_warning(db_, "task-1", "direct"), true);
  EXPECT_EQ(record_runtime_warning(db_, "task-1", "direct"), false);
  EXPECT_EQ(record_runtime_warning(db_, "task-1", "Direct"), true);
  RuntimeSupervisorStatus status = inspect();
  EXPECT_EQ(warning_task_ids(status), (std::vector<std::string>{"task-1"}));
  // The three events are the two direct warnings and the one this last pass adds for the failed
  // task.
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_events WHERE event_type = 'runtime_warning'"), 3);
}

// The failed task would give a warning in any pass that succeeds, so an empty log after each
// breakage shows that a failing pass keeps nothing.
TEST_F(SupervisorTest, ADatabaseFailureIsReturnedAsItsTextAndWritesNothing) {
  add_task("task-1", "failed");
  add_task("task-2");
  struct Case {
    const char* breakage;
    const char* repair;
    const char* error;
  };
  // The first case puts a blob where text is read, the second takes a table away. Each repair
  // restores the data for the next round; copying created_at back works because both times were
  // equal at insertion.
  const Case cases[] = {
      {"UPDATE tasks SET updated_at = x'00' WHERE id = 'task-2'",
       "UPDATE tasks SET updated_at = created_at WHERE id = 'task-2'",
       "Invalid column type Blob at index: 4, name: updated_at"},
      {"ALTER TABLE execution_receipts RENAME TO receipts_aside",
       "ALTER TABLE receipts_aside RENAME TO execution_receipts", "no such table: execution_receipts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.breakage);
    run(c.breakage);
    auto failed = inspect_runtime(db_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(supervisor_row(), "ready | " + kNowText + " | NULL");
    EXPECT_EQ(count("SELECT COUNT(*) FROM task_runtime_logs"), 0);
    run(c.repair);
  }
  // The warning for task-1 is still new after the failed passes, which confirms that none of them
  // had recorded it.
  EXPECT_EQ(warning_task_ids(inspect()), (std::vector<std::string>{"task-1"}));
}

// One problem of each kind is set up, apart from staleness, and the sequence is compared. Task
// states come first, then the outbox, unknown receipts, failed receipts and finally duplicates.
TEST_F(SupervisorTest, WarningsComeInTheOrderTheyAreFound) {
  const std::string payload = R"({"same":true})";
  add_scoped_task("task-dup-2", "customer_message", "store-1", "account-1", payload);
  add_scoped_task("task-dup-1", "customer_message", "store-1", "account-1", payload);
  add_task("task-old-failed", "failed", ago(90s));
  add_task("task-new-unknown", "unknown", ago(1s));
  add_outbox_command("cmd-1", "task-dup-2", "failed", ago(5s));
  add_receipt("r-1", "task-dup-1", "failed", ago(5s));
  add_receipt("r-2", "task-dup-2", "unknown", ago(5s));

  RuntimeSupervisorStatus status = inspect();
  // The failed task at 90 seconds follows the unknown one at 1 second. The two duplicate tasks are
  // pending and appear only through the command, the receipts and the shared payload.
  EXPECT_EQ(warning_task_ids(status),
            (std::vector<std::string>{"task-new-unknown", "task-old-failed", "task-dup-2", "task-dup-2",
                                      "task-dup-1", "task-dup-1"}));
  EXPECT_EQ(warning_messages(status),
            (std::vector<std::string>{"任务处于 UNKNOWN，平台结果尚未确认", "任务处于 FAILED，需要人工检查失败原因",
                                      "Outbox 中有 1 个失败命令，当前仅记录未自动重试",
                                      "检测到 1 个 UNKNOWN 执行回执，平台结果仍未确认",
                                      "检测到 1 个 FAILED 执行回执，需要人工检查",
                                      "检测到 customer_message 可能重复记录，共 2 条；当前未执行任何动作"}));
  // The first warning found gives last_error, not the gravest or the last.
  EXPECT_EQ(status.last_error, "任务处于 UNKNOWN，平台结果尚未确认");
  for (const auto& warning : status.warnings) EXPECT_EQ(warning.created_at, kNowText);
}

// Several inspections run at once on the same file, each with its own connection. Looking for an
// earlier warning and writing a new one must act as one step, or two inspectors could both record
// it.
TEST_F(SupervisorTest, OverlappingInspectionsRecordAWarningOnce) {
  for (int i = 0; i < 20; ++i) add_task("task-" + std::to_string(i), "failed");
  constexpr int kInspectors = 4;
  // Each thread writes only to the slot of its own index, and the vectors are not resized while
  // the threads run, so no lock is needed.
  std::vector<std::size_t> recorded(kInspectors, 0);
  std::vector<std::string> errors(kInspectors);
  std::vector<std::thread> threads;
  for (int i = 0; i < kInspectors; ++i) {
    // The index is captured by value, because the loop variable changes while the threads are
    // running.
    threads.emplace_back([&, i] {
      auto connection = db::open_database(path_);
      if (!connection) {
        errors[i] = connection.error();
        return;
      }
      auto status = inspect_runtime(*connection);
      if (status) recorded[i] = status->warnings.size();
      else errors[i] = status.error();
    });
  }
  // The results may be read only after all threads have been joined.
  for (auto& thread : threads) thread.join();
  // Waiting for another inspector must not surface as an error, so each slot has to be empty.
  for (const auto& error : errors) EXPECT_EQ(error, "");
  std::size_t total = 0;
  for (std::size_t n : recorded) total += n;
  // How the 20 warnings are divided among the inspectors is left open. Only the sum is fixed: a
  // higher one would mean a warning reported twice.
  EXPECT_EQ(total, 20u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_runtime_logs"), 20);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_events"), 20);
}

// The first pass leaves the supervisor's row at needs_action with an error, so the registration
// that follows has something to reset.
TEST_F(SupervisorTest, RegistrationAndWorkerRowsCarryTheOffsetTime) {
  add_task("task-1", "failed");
  inspect();
  // The clock goes to 10:20:32.623456700, so a heartbeat left over from the set-up or the first
  // pass cannot match.
  clock_.advance(2500ms);
  const std::string later = format_offset_text(kNow + 2500ms);
  // Registering again sets the row back to ready, moves the heartbeat and clears the old error.
  ASSERT_TRUE(register_runtime_supervisor(db_));
  EXPECT_EQ(supervisor_row(), "ready | " + later + " | NULL");

  ASSERT_TRUE(record_outbox_worker_status(db_, "degraded", "claim failed"));
  auto row = db::query_single_row(
      db_,
      "SELECT component || '|' || status || '|' || last_heartbeat || '|' || last_error || '|' || updated_at "
      "FROM runtime_state WHERE id = 'outbox-worker'",
      {}, db::text_column0);
  ASSERT_TRUE(row);
  // The heartbeat and updated_at are both written with the current time in offset form.
  EXPECT_EQ(*row, "outbox_worker|degraded|" + later + "|claim failed|" + later);

  // A missing row is created, with its component.
  run("DELETE FROM runtime_state");
  ASSERT_TRUE(register_runtime_supervisor(db_));
  ASSERT_TRUE(record_outbox_worker_status(db_, "idle", std::nullopt));
  EXPECT_EQ(load_component_status(db_, "runtime_supervisor"), "ready");
  EXPECT_EQ(load_component_status(db_, "outbox_worker"), "idle");
  // Neither of the two calls creates a row for this component, so after the delete it is reported
  // as not_initialized rather than as an error.
  EXPECT_EQ(load_component_status(db_, "execution_engine"), "not_initialized");
}

}  // namespace
}  // namespace lumora::runtime
