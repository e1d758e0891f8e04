// The outbox worker on real database files: what one pass does with the
// commands it finds (one table of cases), that a command is claimed and
// executed once when two worker processes share the database, and that a
// command left claimed by a killed worker is finished by another once its
// leases have run out.
#include "runtime/outbox_worker.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "common/clock.h"
#include "common/time_text.h"
#include "runtime/foundation_records.h"
#include "runtime/outbox_worker_processes.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::runtime {
namespace {

using namespace std::chrono;
using lumora::testing::dump_joined_rows;

// The one instant most tests run at: 07:08:09 UTC on 6 May 2025. kStartText is the same instant as
// the rows store it, so the two have to change together, along with the expected times written out
// in the tests below.
const TimePoint kStart = TimePoint(sys_days{year{2025} / 5 / 6} + 7h + 8min + 9s);
const std::string kStartText = "2025-05-06T07:08:09+00:00";
// Owner of the leases the tests plant by hand. It differs from each name the tests pass to a
// worker, so a dump of execution_locks shows at once whose lease survived.
const std::string kOtherOwner = "outbox-worker-other";

// Flattens the counters into one string, so a single comparison covers all six and a failure
// prints them side by side. The other_worker flag is left out here and checked on its own.
std::string report_text(const OutboxWorkerReport& report) {
  return "total=" + std::to_string(report.total) + " claimed=" + std::to_string(report.claimed) +
         " executed=" + std::to_string(report.executed) + " skipped=" + std::to_string(report.skipped) +
         " failed=" + std::to_string(report.failed) + " reclaimed=" + std::to_string(report.reclaimed);
}

// Counts each occurrence of `ending`, wherever it stands in the text. The bar in "|EXECUTING" ties
// the match to the status column: "c-1|CLAIMED\nc-1|EXECUTING\n" gives 1, and an empty text gives
// 0.
int count_lines(std::string_view text, std::string_view ending) {
  int count = 0;
  for (std::size_t at = text.find(ending); at != std::string_view::npos; at = text.find(ending, at + 1)) ++count;
  return count;
}

// Every status the worker's runtime row takes, in write order.
constexpr std::string_view kStateJournal = R"sql(
CREATE TABLE state_journal (status TEXT, last_error TEXT);
CREATE TRIGGER journal_state_insert AFTER INSERT ON runtime_state WHEN new.id = 'outbox-worker'
BEGIN INSERT INTO state_journal VALUES (new.status, new.last_error); END;
CREATE TRIGGER journal_state_update AFTER UPDATE ON runtime_state WHEN new.id = 'outbox-worker'
BEGIN INSERT INTO state_journal VALUES (new.status, new.last_error); END;
)sql";

// A database file with the schema and the state journal.
class OutboxDatabase {
 public:
  // The schema has to come first, because the journal's triggers hang on its runtime_state table.
  // They are stored in the file rather than in the connection, so they also record what other
  // connections write to the worker's row.
  OutboxDatabase() {
    testing::open_schema_database(path(), connection_);
    testing::exec(connection_, kStateJournal);
  }

  std::filesystem::path path() const { return dir_ / "lumora-test.sqlite3"; }
  db::DbConnection& connection() { return connection_; }

  // A command of the task (created when missing), written as a producer
  // would, with the given stored status.
  void queue(std::string_view id, std::string_view task_id, std::string_view payload_json,
             std::string_view created_at = kStartText, std::string_view status = "pending") {
    // OR IGNORE lets several commands share one task: a second call with the same task_id keeps
    // the existing task row and adds only the command. The cases about two commands competing for
    // one task's lease depend on this.
    testing::exec_statement(connection_,
                            "INSERT OR IGNORE INTO tasks (id, tenant_id, device_id, task_type, source, created_at, "
                            "updated_at) VALUES (?1, 'local', 'local-device', 'customer_message', 'test', ?2, ?2)",
                            {task_id, created_at});
    // The status is bound as given, so a test can start from a row that is already claimed or
    // executing without running a worker first. The one timestamp serves as both created_at and
    // updated_at.
    testing::exec_statement(connection_,
                            "INSERT INTO outbox_commands (id, task_id, command_type, payload_json, status, "
                            "created_at, updated_at) VALUES (?1, ?2, 'platform_reply', ?3, ?4, ?5, ?5)",
                            {id, task_id, payload_json, status, created_at});
  }

  // A lease of another worker, live for `seconds` from now (expired when not positive).
  void hold(std::string_view key, int seconds) {
    // Reads the overridable clock, the same one the worker's leases follow in these tests. At the
    // fixed start, 60 seconds gives an expiry of 07:09:09, while 0 gives an expiry equal to now,
    // which already counts as run out.
    const TimePoint now = clock().now();
    testing::exec_statement(connection_,
                            "INSERT INTO execution_locks (lock_key, owner, expires_at, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?4)",
                            {key, kOtherOwner, format_offset_text(now + std::chrono::seconds(seconds)),
                             format_offset_text(now)});
  }

  // Runs SQL on a connection of its own, as another writer does.
  void from_elsewhere(std::string_view sql) {
    // The connection lives for this call only, and its write is committed on return. SQLite admits
    // one writer at a time, so a call from an after_claim hook works only because the worker has
    // no write transaction open at that point.
    db::DbConnection other = testing::open_file(path());
    testing::exec(other, sql);
  }

  std::string rows(std::string_view sql) { return dump_joined_rows(connection_, sql); }

  // Runs one pass on the test's own connection. The default lease of 120 seconds is what the
  // tests' clock steps of 119, 1 and 120 seconds are measured against.
  OutboxWorkerReport pass(std::string owner, std::function<void(const execution::OutboxCommand&)> after_claim = {},
                          std::int64_t lease_seconds = 120) {
    OutboxWorkerConfig config{.owner = std::move(owner), .lease_seconds = lease_seconds,
                              .after_claim = std::move(after_claim)};
    auto report = run_outbox_worker_pass(connection_, config);
    // The streamed error() is evaluated only when the check fails, which matters because a
    // successful result has no error to read. After a failure the caller gets a report of zeros,
    // so its own comparison still runs and shows what was expected.
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(OutboxWorkerReport{});
  }

 private:
  // Declared before the connection on purpose: members are destroyed in reverse order, so the
  // database is closed before its directory object goes.
  testing::TempDir dir_;
  db::DbConnection connection_;
};

// Puts the test on a clock that moves only when told to, which makes timestamps and lease expiries
// exact. The clock is declared before the override that refers to it, so the override is gone
// before the clock is destroyed.
class OutboxWorkerTest : public ::testing::Test {
 protected:
  FixedClock clock_{kStart};
  ScopedClockOverride clock_override_{clock_};
};

// One row of the table. The expected strings are whole dumps, so a field left out is not ignored:
// an empty `logs` or `leases` asserts that the table has no rows. Only `states` defaults to
// something else, the two entries of an ordinary pass.
struct PassCase {
  std::string name;
  std::function<void(OutboxDatabase&)> setup;
  // Runs each time the worker has claimed a command and before it moves that command on to
  // executing, which is the gap where another writer can interfere.
  std::function<void(OutboxDatabase&, const execution::OutboxCommand&)> after_claim = {};
  std::string report = {};
  std::string commands = {};  // id|status after the pass
  std::string logs = {};      // command|status in write order
  std::string leases = {};    // lock_key|owner after the pass
  std::string states = "running|NULL\nidle|NULL\n";
};

// Each case gets a fresh database, one pass by the same owner, and then a comparison of the report
// with the commands, logs, leases, state journal and receipts. A new case must therefore state
// each effect it has.
TEST_F(OutboxWorkerTest, OnePassOverTheCommandsItFinds) {
  const std::string me = "outbox-worker-1";
  const std::vector<PassCase> cases = {
      {.name = "nothing pending",
       .setup = [](OutboxDatabase&) {},
       .report = "total=0 claimed=0 executed=0 skipped=0 failed=0 reclaimed=0"},
      {.name = "oldest first, equal times by id",
       .setup =
           [](OutboxDatabase& db) {
             // The rows are inserted in an order that matches neither rule. c-x goes in first but
             // is the newest, so it runs last; c-z goes in before c-y with the same time, so only
             // the id can put c-y ahead. The log order y, z, x proves both rules.
             db.queue("c-x", "t-x", "{}", "2025-05-06T07:08:02+00:00");
             db.queue("c-z", "t-z", "{}", "2025-05-06T07:08:01+00:00");
             db.queue("c-y", "t-y", "{}", "2025-05-06T07:08:01+00:00");
           },
       .report = "total=3 claimed=3 executed=3 skipped=0 failed=0 reclaimed=0",
       .commands = "c-x|executing\nc-y|executing\nc-z|executing\n",
       .logs = "c-y|CLAIMED\nc-y|EXECUTING\nc-z|CLAIMED\nc-z|EXECUTING\nc-x|CLAIMED\nc-x|EXECUTING\n",
       .leases = "task:t-x|" + me + "\ntask:t-y|" + me + "\ntask:t-z|" + me + "\n"},
      {.name = "a second command of the task waits for the first one's lease",
       .setup =
           [](OutboxDatabase& db) {
             // Both commands need the key task:t-1. The lease taken for c-1 stays after c-1 has
             // executed, so c-2 is skipped although the same worker owns that lease. Owning a key
             // does not let a worker pass its own lease.
             db.queue("c-1", "t-1", "{}", "2025-05-06T07:08:01+00:00");
             db.queue("c-2", "t-1", "{}", "2025-05-06T07:08:02+00:00");
           },
       .report = "total=2 claimed=1 executed=1 skipped=1 failed=0 reclaimed=0",
       .commands = "c-1|executing\nc-2|pending\n",
       .logs = "c-1|CLAIMED\nc-1|EXECUTING\n",
       .leases = "task:t-1|" + me + "\n"},
      {.name = "commands of one account exclude each other",
       .setup =
           [](OutboxDatabase& db) {
             // The tasks differ, so account:a1 is the only key the two share. The expected leases
             // hold no task:t-2: a skipped command must not leave behind a key it could have had.
             db.queue("c-1", "t-1", R"({"account_id":"a1"})", "2025-05-06T07:08:01+00:00");
             db.queue("c-2", "t-2", R"({"account_id":"a1"})", "2025-05-06T07:08:02+00:00");
           },
       .report = "total=2 claimed=1 executed=1 skipped=1 failed=0 reclaimed=0",
       .commands = "c-1|executing\nc-2|pending\n",
       .logs = "c-1|CLAIMED\nc-1|EXECUTING\n",
       .leases = "account:a1|" + me + "\ntask:t-1|" + me + "\n"},
      {.name = "a task leased by another worker is skipped",
       .setup =
           [](OutboxDatabase& db) {
             // The command itself is free and only its task's key is taken. It is still counted in
             // total, as skipped, and gets no log entry, so it stays as it was for a later pass.
             db.queue("c-1", "t-1", "{}");
             db.hold("task:t-1", 60);
           },
       .report = "total=1 claimed=0 executed=0 skipped=1 failed=0 reclaimed=0",
       .commands = "c-1|pending\n",
       .leases = "task:t-1|" + kOtherOwner + "\n"},
      {.name = "an upper-case PENDING is pending",
       .setup = [](OutboxDatabase& db) { db.queue("c-1", "t-1", "{}", kStartText, "PENDING"); },
       .report = "total=1 claimed=1 executed=1 skipped=0 failed=0 reclaimed=0",
       .commands = "c-1|executing\n",
       .logs = "c-1|CLAIMED\nc-1|EXECUTING\n",
       .leases = "task:t-1|" + me + "\n"},
      {.name = "claimed by another worker between the read and the claim: its keys are given back",
       .setup =
           [](OutboxDatabase& db) {
             // Both commands are pending when the pass reads them, hence total=2. c-2 carries an
             // account as well as a task so that the case covers two keys: neither account:a2 nor
             // task:t-2 may remain once its claim is lost.
             db.queue("c-1", "t-1", "{}", "2025-05-06T07:08:01+00:00");
             db.queue("c-2", "t-2", R"({"account_id":"a2"})", "2025-05-06T07:08:02+00:00");
           },
       .after_claim =
           [](OutboxDatabase& db, const execution::OutboxCommand& command) {
             // The hook fires for each claimed command, so the id check confines the interference
             // to the first one. By then c-2 has been read but not yet claimed. Losing it that way
             // counts as neither skipped nor failed, so the report's parts add up to less than its
             // total.
             if (command.id == "c-1")
               db.from_elsewhere("UPDATE outbox_commands SET status = 'claimed' WHERE id = 'c-2'");
           },
       .report = "total=2 claimed=1 executed=1 skipped=0 failed=0 reclaimed=0",
       .commands = "c-1|executing\nc-2|claimed\n",
       .logs = "c-1|CLAIMED\nc-1|EXECUTING\n",
       .leases = "task:t-1|" + me + "\n"},
      {.name = "moved on by another writer between the two moves: degraded until the pass ends",
       .setup = [](OutboxDatabase& db) { db.queue("c-1", "t-1", "{}"); },
       .after_claim =
           [](OutboxDatabase& db, const execution::OutboxCommand&) {
             // The claim is already committed, so its log entry and lease stay. The move to
             // executing no longer finds the row claimed, and the worker must leave the other
             // writer's status alone: failed=1, no EXECUTING entry and no receipt.
             db.from_elsewhere("UPDATE outbox_commands SET status = 'cancelled' WHERE id = 'c-1'");
           },
       .report = "total=1 claimed=1 executed=0 skipped=0 failed=1 reclaimed=0",
       .commands = "c-1|cancelled\n",
       .logs = "c-1|CLAIMED\n",
       .leases = "task:t-1|" + me + "\n",
       .states = "running|NULL\ndegraded|CLAIMED → EXECUTING 状态转换失败\nidle|NULL\n"},
      {.name = "a command left claimed without a live lease is taken over; an executing one never runs again",
       .setup =
           [](OutboxDatabase& db) {
             // c-1 has only a lapsed lease and is taken over, which counts under claimed and
             // reclaimed alike. c-2 has no lease at all and is still not picked up: for an
             // executing command, a missing lease is no reason to run it again.
             db.queue("c-1", "t-1", "{}", "2025-05-06T07:08:01+00:00", "claimed");
             db.queue("c-2", "t-2", "{}", "2025-05-06T07:08:02+00:00", "executing");
             db.hold("task:t-1", 0);  // the dead worker's lease, run out
           },
       .report = "total=1 claimed=1 executed=1 skipped=0 failed=0 reclaimed=1",
       .commands = "c-1|executing\nc-2|executing\n",
       .logs = "c-1|CLAIMED\nc-1|EXECUTING\n",
       .leases = "task:t-1|" + me + "\n"},
      {.name = "a row stored with other types than its columns' does not stop the commands behind it",
       .setup =
           [](OutboxDatabase& db) {
             // The first three rows are damaged below in three different columns, and c-4 stays
             // ordinary behind them. All four must execute, in order, within the same pass.
             db.queue("c-1", "t-1", "{}", "2025-05-06T07:08:01+00:00");
             db.queue("c-2", "t-2", "{}", "2025-05-06T07:08:02+00:00");
             db.queue("c-3", "t-3", "{}", "2025-05-06T07:08:03+00:00");
             db.queue("c-4", "t-4", "{}", "2025-05-06T07:08:04+00:00");
             // SQLite keeps a BLOB in a text column and the word 'two' in a numeric one, so a
             // reader that insists on the declared type would fail on these rows. The payload must
             // still be understood as a BLOB: the expected lease account:a1 can come only from its
             // account_id.
             db.from_elsewhere(
                 "UPDATE outbox_commands SET payload_json = CAST('{\"account_id\":\"a1\"}' AS BLOB) "
                 "WHERE id = 'c-1';"
                 "UPDATE outbox_commands SET retry_count = 'two' WHERE id = 'c-2';"
                 "UPDATE outbox_commands SET updated_at = CAST(updated_at AS BLOB) WHERE id = 'c-3';");
           },
       .report = "total=4 claimed=4 executed=4 skipped=0 failed=0 reclaimed=0",
       .commands = "c-1|executing\nc-2|executing\nc-3|executing\nc-4|executing\n",
       .logs = "c-1|CLAIMED\nc-1|EXECUTING\nc-2|CLAIMED\nc-2|EXECUTING\nc-3|CLAIMED\nc-3|EXECUTING\n"
               "c-4|CLAIMED\nc-4|EXECUTING\n",
       .leases = "account:a1|" + me + "\ntask:t-1|" + me + "\ntask:t-2|" + me + "\ntask:t-3|" + me + "\ntask:t-4|" +
                 me + "\n"},
      {.name = "a claimed command whose worker still holds its lease is left alone",
       .setup =
           [](OutboxDatabase& db) {
             // Only the account key is leased, not task:t-1, so one live lease among a command's
             // keys is enough to protect it. Unlike a pending command with a taken key, it is not
             // even counted: total is 0, not 1 with one skipped.
             db.queue("c-1", "t-1", R"({"account_id":"a1"})", kStartText, "claimed");
             db.hold("account:a1", 60);
           },
       .report = "total=0 claimed=0 executed=0 skipped=0 failed=0 reclaimed=0",
       .commands = "c-1|claimed\n",
       .leases = "account:a1|" + kOtherOwner + "\n"},
  };
  for (const PassCase& test : cases) {
    SCOPED_TRACE(test.name);
    OutboxDatabase db;
    test.setup(db);
    std::function<void(const execution::OutboxCommand&)> hook;
    // Binds the case's hook to this round's database. When the case has none, `hook` stays empty
    // and the worker runs without one.
    if (test.after_claim) hook = [&](const execution::OutboxCommand& command) { test.after_claim(db, command); };
    EXPECT_EQ(report_text(db.pass(me, hook)), test.report);
    EXPECT_EQ(db.rows("SELECT id, status FROM outbox_commands ORDER BY id"), test.commands);
    // Log rows are read in rowid order, which is the order they were written, so this also checks
    // the sequence of the moves. Commands and leases are sorted by key instead, because their
    // order of writing is not the point.
    EXPECT_EQ(db.rows("SELECT command_id, status FROM outbox_execution_logs ORDER BY rowid"), test.logs);
    EXPECT_EQ(db.rows("SELECT lock_key, owner FROM execution_locks ORDER BY lock_key"), test.leases);
    EXPECT_EQ(db.rows("SELECT status, last_error FROM state_journal ORDER BY rowid"), test.states);
    // One receipt per executed command, none for the others.
    EXPECT_EQ(db.rows("SELECT COUNT(*) FROM execution_receipts"),
              std::to_string(count_lines(test.logs, "|EXECUTING")) + "\n");
  }
}

// A worker alone leaves no gaps after its commits, however many other
// connections commit meanwhile (the intake, command handlers); only what
// another worker writes (a lease of its own, the workers' row as its pass
// opens) sends it to leave them.
TEST_F(OutboxWorkerTest, OnlyAnotherWorkersWritesCountAsAnotherWorker) {
  // An hour past the fixed time, so the planted lease is live, and the timestamp put on the
  // workers' row differs from the one this worker wrote when it opened its pass.
  const std::string later = format_offset_text(clock_.now() + std::chrono::hours(1));
  const struct {
    const char* name;
    std::string elsewhere;
    bool other_worker;
  } cases[] = {
      {"the intake commits a task", "INSERT INTO tasks (id, tenant_id, device_id, task_type, source, created_at, "
                                    "updated_at) VALUES ('t-intake', 'local', 'local-device', 'customer_message', "
                                    "'test', 'x', 'x')",
       false},
      {"another worker holds a lease", "INSERT INTO execution_locks (lock_key, owner, expires_at, created_at, "
                                       "updated_at) VALUES ('task:elsewhere', '" + kOtherOwner + "', '" + later +
                                           "', 'x', 'x')",
       true},
      {"another worker opened its pass",
       "UPDATE runtime_state SET updated_at = '" + later + "' WHERE id = 'outbox-worker'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutboxDatabase db;
    // The times run from 07:08:00 to 07:08:09 in step with the ids, so c-00 is handled first. The
    // two-digit padding keeps text order and number order the same.
    for (int i = 0; i < 10; ++i) {
      db.queue(fmt::format("c-{:02}", i), fmt::format("t-{:02}", i), "{}",
               fmt::format("2025-05-06T07:08:{:02}+00:00", i));
    }
    const OutboxWorkerReport report = db.pass("outbox-worker-1", [&](const execution::OutboxCommand& command) {
      // Writing during the first command leaves nine more in which the worker can notice it. The
      // planted lease is on task:elsewhere, a key none of the ten commands uses, so it blocks
      // nothing.
      if (command.id == "c-00") db.from_elsewhere(c.elsewhere);
    });
    // All ten execute in each case: noticing another worker may change the pace of a pass, not its
    // result.
    EXPECT_EQ(report.executed, 10);
    EXPECT_EQ(report.other_worker, c.other_worker);
  }
}

// Follows one reply from the producer's own recording function to the finished rows. The other
// tests write their commands by hand, so this is where the producer's ids and payload meet the
// worker.
TEST_F(OutboxWorkerTest, AQueuedPlatformReplyIsExecutedWithItsLogAndReceipt) {
  OutboxDatabase db;
  ASSERT_TRUE(record_customer_message_task(db.connection(), CustomerMessageTask{.store_id = "store-1",
                                                                                .account_id = "account-1",
                                                                                .conversation_id = "conv-1",
                                                                                .message_id = "msg-1",
                                                                                .source = "platform_message",
                                                                                .decision = "AUTO_SENT",
                                                                                .queue_platform_reply = true}));
  // Moves the clock off the time of recording, so the checks below can tell the worker's
  // timestamps from the producer's: 07:08:09 plus 1.5 seconds is 07:08:10.500.
  clock_.advance(1500ms);
  EXPECT_EQ(report_text(db.pass("outbox-worker-42")),
            "total=1 claimed=1 executed=1 skipped=0 failed=0 reclaimed=0");

  const std::string at = "2025-05-06T07:08:10.500+00:00";
  EXPECT_EQ(db.rows("SELECT id, status, updated_at FROM outbox_commands"),
            "outbox-task-customer-msg-1|executing|" + at + "\n");
  EXPECT_EQ(db.rows("SELECT command_id, task_id, owner, status, message, created_at, id GLOB 'execution-log-*' "
                    "FROM outbox_execution_logs ORDER BY rowid"),
            "outbox-task-customer-msg-1|task-customer-msg-1|outbox-worker-42|CLAIMED|"
            "Outbox 已被执行 Worker 占用，尚未调用平台适配器|" + at + "|1\n"
            "outbox-task-customer-msg-1|task-customer-msg-1|outbox-worker-42|EXECUTING|"
            "仅模拟进入执行阶段，等待未来 Platform Adapter|" + at + "|1\n");
  // The generated id can be checked only by shape: 40 characters, of which "receipt-" takes 8 and
  // leaves 32. The gaps before "simulated" are three empty texts for platform, account and
  // platform id; a real NULL is printed as NULL, as for platform_reference.
  EXPECT_EQ(db.rows("SELECT task_id, command_id, platform, account_id, platform_id, adapter_name, executor, status, "
                    "message, external_id, platform_reference, created_at, length(id) = 40 AND id GLOB 'receipt-*' "
                    "FROM execution_receipts"),
            "task-customer-msg-1|outbox-task-customer-msg-1||||simulated|outbox-worker-42|EXECUTING|"
            "V1 仅完成执行层状态模拟，已选择 simulated 适配器，等待未来真实 Platform Adapter|msg-1|NULL|" +
                at + "|1\n");
  // The lease outlives the execution: it runs out 120 s after it was taken.
  EXPECT_EQ(db.rows("SELECT lock_key, owner, expires_at, created_at, updated_at FROM execution_locks"),
            "task:task-customer-msg-1|outbox-worker-42|2025-05-06T07:10:10.500+00:00|" + at + "|" + at + "\n");
  EXPECT_EQ(
      db.rows("SELECT component, status, last_error, last_heartbeat FROM runtime_state WHERE id = 'outbox-worker'"),
      "outbox_worker|idle|NULL|" + at + "\n");
}

// Pins the exact second a lease ends. It is taken at 07:08:09 for 120 seconds, so it still blocks
// at 07:10:08 and is free at 07:10:09. c-2 was pending throughout, so running it at last does not
// count as reclaimed.
TEST_F(OutboxWorkerTest, ASkippedCommandRunsOnceTheOtherLeaseHasRunOut) {
  OutboxDatabase db;
  db.queue("c-1", "t-1", "{}", "2025-05-06T07:08:01+00:00");
  db.queue("c-2", "t-1", "{}", "2025-05-06T07:08:02+00:00");
  EXPECT_EQ(report_text(db.pass("w")), "total=2 claimed=1 executed=1 skipped=1 failed=0 reclaimed=0");
  clock_.advance(119s);
  EXPECT_EQ(report_text(db.pass("w")), "total=1 claimed=0 executed=0 skipped=1 failed=0 reclaimed=0");
  clock_.advance(1s);  // expires_at <= now: run out
  EXPECT_EQ(report_text(db.pass("w")), "total=1 claimed=1 executed=1 skipped=0 failed=0 reclaimed=0");
  EXPECT_EQ(db.rows("SELECT command_id, status FROM outbox_execution_logs ORDER BY rowid"),
            "c-1|CLAIMED\nc-1|EXECUTING\nc-2|CLAIMED\nc-2|EXECUTING\n");
}

TEST_F(OutboxWorkerTest, AMissedCommandIsTakenOverOnceItsOwnLeaseRunsOut) {
  OutboxDatabase db;
  db.queue("c-1", "t-1", "{}");
  // The move to "executing" changes no row this once.
  db.pass("w", [&](const execution::OutboxCommand&) {
    // RAISE(IGNORE) drops the row's update without an error, so the worker sees a statement that
    // succeeded and changed nothing. The condition on new.status confines this to the second move.
    // Creating the trigger from the hook places it after the claim.
    db.from_elsewhere(
        "CREATE TRIGGER hold_claimed BEFORE UPDATE ON outbox_commands WHEN new.status = 'executing' "
        "BEGIN SELECT RAISE(IGNORE); END;");
  });
  // Without this the later take-over would be held back in the same way.
  db.from_elsewhere("DROP TRIGGER hold_claimed");
  EXPECT_EQ(db.rows("SELECT status FROM outbox_commands"), "claimed\n");
  EXPECT_EQ(db.rows("SELECT status, last_error FROM state_journal ORDER BY rowid"),
            "running|NULL\ndegraded|CLAIMED → EXECUTING 状态转换失败\nidle|NULL\n");
  // Its own lease still stands: not yet.
  EXPECT_EQ(report_text(db.pass("w")), "total=0 claimed=0 executed=0 skipped=0 failed=0 reclaimed=0");
  // Exactly the default lease, so expires_at equals now and the lease counts as run out.
  clock_.advance(120s);
  EXPECT_EQ(report_text(db.pass("w")), "total=1 claimed=1 executed=1 skipped=0 failed=0 reclaimed=1");
  // The first attempt's CLAIMED entry is kept, and the take-over adds one of its own. A command
  // can thus have several CLAIMED entries, but here still one EXECUTING entry and one receipt.
  EXPECT_EQ(db.rows("SELECT command_id, status FROM outbox_execution_logs ORDER BY rowid"),
            "c-1|CLAIMED\nc-1|CLAIMED\nc-1|EXECUTING\n");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM execution_receipts"), "1\n");
}

// ---- Worker processes ------------------------------------------------------

TEST(OutboxWorkerProcesses, TwoWorkersExecuteEachCommandOnce) {
  OutboxDatabase db;
  constexpr int kCommands = 1000;
  // One transaction around the 2000 inserts, so SQLite commits once instead of after each
  // statement.
  testing::exec(db.connection(), "BEGIN");
  for (int i = 0; i < kCommands; ++i) {
    const std::string n = std::to_string(i);
    // Each command has its own task and names no account, so no two share a lease key. With a
    // shared key the later command would be skipped for 120 seconds, and the workers would still
    // be passing over it.
    db.queue("c-" + n, "t-" + n, R"({"message_id":"m-)" + n + R"("})");
  }
  testing::exec(db.connection(), "COMMIT");

  // The pipe is the starting signal. Each child blocks until it has read one byte, so the two
  // bytes written below release both at nearly the same moment and make them compete from the
  // first command on.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  const pid_t first = start_worker_process(db.path(), start[0]);
  const pid_t second = start_worker_process(db.path(), start[0]);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_EQ(::write(start[1], "gg", 2), 2);
  ::close(start[0]);
  ::close(start[1]);
  // Exit code 0 means the worker's last pass found nothing left to take; a failed pass would give
  // 1.
  EXPECT_EQ(wait_for(first), 0);
  EXPECT_EQ(wait_for(second), 0);

  EXPECT_EQ(db.rows("SELECT status, COUNT(*) FROM outbox_commands GROUP BY status"), "executing|1000\n");
  // Per command: one CLAIMED and one EXECUTING entry of one owner, one
  // receipt by that owner.
  EXPECT_EQ(db.rows(R"sql(
SELECT COUNT(*) FROM outbox_commands c
WHERE (SELECT COUNT(*) FROM outbox_execution_logs l WHERE l.command_id = c.id AND l.status = 'CLAIMED') = 1
  AND (SELECT COUNT(*) FROM outbox_execution_logs l WHERE l.command_id = c.id AND l.status = 'EXECUTING') = 1
  AND (SELECT COUNT(DISTINCT owner) FROM outbox_execution_logs l WHERE l.command_id = c.id) = 1
  AND (SELECT COUNT(*) FROM execution_receipts r WHERE r.command_id = c.id
       AND r.executor = (SELECT owner FROM outbox_execution_logs l WHERE l.command_id = c.id LIMIT 1)) = 1)sql"),
            "1000\n");
  // The query above counts only the commands that match. The plain totals also rule out surplus
  // rows: 1000 commands with two entries each make 2000 logs, and one receipt each makes 1000.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM outbox_execution_logs"), "2000\n");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM execution_receipts"), "1000\n");
}

TEST(OutboxWorkerProcesses, AWorkerKilledAfterItsClaimLeavesTheCommandToTheOther) {
  // Set before the fork, so the child inherits the same frozen time. Its 5-second lease then runs
  // to 07:08:14 on the test's clock too, however long the processes really take.
  FixedClock fixed{kStart};
  ScopedClockOverride fixed_override{fixed};
  OutboxDatabase db;
  db.queue("c-1", "t-1", R"({"account_id":"a1"})");
  constexpr std::int64_t kShortLease = 5;

  // Here the pipe runs from child to test: the child reports that its claim is done.
  int claimed[2];
  ASSERT_EQ(::pipe(claimed), 0);
  const pid_t doomed = ::fork();
  if (doomed == 0) {
    // The child opens its own connection, because an SQLite connection must not be used across a
    // fork. It leaves through _exit, so the destructors of the test's objects it has copies of do
    // not run.
    auto connection = db::open_database(db.path());
    if (!connection) ::_exit(1);
    // The owner is worked out inside the child and so carries the child's process id, which is how
    // the test can rebuild the name below.
    const OutboxWorkerConfig config{.owner = outbox_worker_owner(),
                                    .lease_seconds = kShortLease,
                                    .after_claim = [&](const execution::OutboxCommand&) {
                                      // Tell the test, then wait to be killed.
                                      (void)!::write(claimed[1], "c", 1);
                                      ::pause();
                                    }};
    (void)run_outbox_worker_pass(*connection, config);
    ::_exit(1);
  }
  ASSERT_GT(doomed, 0);
  char note = 0;
  // Blocks until the child is inside its hook. The kill therefore lands between the claim and the
  // move to executing on every run, with no sleep to guess at.
  ASSERT_EQ(::read(claimed[0], &note, 1), 1);
  ::kill(doomed, SIGKILL);
  // 128 + 9 = 137 shows that the signal ended the child, not an exit of its own. Waiting also
  // makes sure the process is gone before the database is examined.
  EXPECT_EQ(wait_for(doomed), 128 + SIGKILL);
  ::close(claimed[0]);
  ::close(claimed[1]);
  const std::string dead_owner = "outbox-worker-" + std::to_string(doomed);
  // The status outlives a SIGKILL, so the claim was committed before the hook ran and was not part
  // of a transaction still open.
  EXPECT_EQ(db.rows("SELECT status FROM outbox_commands"), "claimed\n");

  // While the dead worker's leases stand, nobody takes the command.
  EXPECT_EQ(report_text(db.pass("outbox-worker-next", {}, kShortLease)),
            "total=0 claimed=0 executed=0 skipped=0 failed=0 reclaimed=0");
  fixed.advance(seconds(kShortLease));
  EXPECT_EQ(report_text(db.pass("outbox-worker-next", {}, kShortLease)),
            "total=1 claimed=1 executed=1 skipped=0 failed=0 reclaimed=1");
  EXPECT_EQ(db.rows("SELECT owner, status FROM outbox_execution_logs ORDER BY rowid"),
            dead_owner + "|CLAIMED\noutbox-worker-next|CLAIMED\noutbox-worker-next|EXECUTING\n");
  // The account comes from the command's stored payload, so the worker that takes over has what it
  // needs without anything from the dead one.
  EXPECT_EQ(db.rows("SELECT executor, account_id FROM execution_receipts"), "outbox-worker-next|a1\n");
  // The take-over is the command's second attempt.
  EXPECT_EQ(db.rows("SELECT status, retry_count FROM outbox_commands"), "executing|1\n");
  // Executing now: no later pass runs it again.
  fixed.advance(seconds(kShortLease));
  EXPECT_EQ(report_text(db.pass("outbox-worker-next", {}, kShortLease)),
            "total=0 claimed=0 executed=0 skipped=0 failed=0 reclaimed=0");
}

TEST_F(OutboxWorkerTest, AStopEndsThePassBetweenCommands) {
  OutboxDatabase db;
  db.queue("c-1", "t-1", "{}", "2025-05-06T07:08:01+00:00");
  db.queue("c-2", "t-2", "{}", "2025-05-06T07:08:02+00:00");
  // Counts how often the worker asks whether to stop. The first answer is no, so c-1 runs; the
  // second, before c-2, is yes. The total stays 2 because it counts what the pass found, not what
  // it got to.
  int asked = 0;
  auto report = run_outbox_worker_pass(
      db.connection(), OutboxWorkerConfig{.owner = "w", .stop_requested = [&] { return ++asked > 1; }});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report_text(*report), "total=2 claimed=1 executed=1 skipped=0 failed=0 reclaimed=0");
  EXPECT_EQ(db.rows("SELECT id, status FROM outbox_commands ORDER BY id"), "c-1|executing\nc-2|pending\n");
  // A stopped pass still closes its state row: it ends idle, neither left at running nor marked
  // degraded.
  EXPECT_EQ(db.rows("SELECT status FROM state_journal ORDER BY rowid"), "running\nidle\n");
}

TEST_F(OutboxWorkerTest, TheLoopPassesUntilItIsStopped) {
  OutboxDatabase db;
  db.queue("c-1", "t-1", "{}");
  int waits = 0;
  // The loop uses one callback for two questions, told apart by the interval: 0 ms asks between
  // commands whether to stop, 2000 ms is the wait between passes. Returning true ends the loop.
  // Nothing here really sleeps, so the test takes no real waiting time.
  outbox_worker_loop(db.path(), "outbox-worker-loop", [&](milliseconds interval) {
    if (interval == 0ms) return false;  // asked between commands
    EXPECT_EQ(interval, 2000ms);
    // c-2 is queued during the first wait, after the first pass has ended, so only a second pass
    // can execute it. The second wait then stops the loop.
    if (++waits == 1) db.queue("c-2", "t-2", "{}");
    return waits == 2;
  });
  EXPECT_EQ(db.rows("SELECT id, status FROM outbox_commands ORDER BY id"), "c-1|executing\nc-2|executing\n");
  EXPECT_EQ(db.rows("SELECT DISTINCT owner FROM outbox_execution_logs"), "outbox-worker-loop\n");
}

}  // namespace
}  // namespace lumora::runtime
