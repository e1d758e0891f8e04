// The outbox worker beside other writers and a long history: its reads go
// through the indexes of the commands still waiting (never the executed
// ones), statuses stay lower case whoever writes them, a command whose
// transaction fails (a write refused, the write lock held past the worker's
// limit) is left exactly as it was found, and two worker processes finish
// the outbox, alone and beside a writer that never pauses, neither giving up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/disk_error_texts.h"
#include "db/init_database.h"
#include "runtime/outbox_worker.h"
#include "runtime/outbox_worker_processes.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::runtime {
namespace {

using namespace std::chrono;
using lumora::testing::dump_joined_rows;

// A command of its own task, written as a producer would.
void queue(db::DbConnection& connection, const std::string& n, std::string_view status = "pending") {
  testing::exec_statement(connection,
                          "INSERT OR IGNORE INTO tasks (id, tenant_id, device_id, task_type, source, created_at, "
                          "updated_at) VALUES (?1, 'local', 'local-device', 'customer_message', 'test', ?2, ?2)",
                          {"t-" + n, "2025-05-06T07:08:09+00:00"});
  testing::exec_statement(connection,
                          "INSERT INTO outbox_commands (id, task_id, command_type, payload_json, status, created_at, "
                          "updated_at) VALUES (?1, ?2, 'platform_reply', ?3, ?4, ?5, ?5)",
                          {"c-" + n, "t-" + n, R"({"message_id":"m-)" + n + R"("})", status,
                           "2025-05-06T07:08:09+00:00"});
}

// The detail column of the query's plan, one line per step.
std::string plan_of(db::DbConnection& connection, std::string_view sql) {
  std::string plan;
  for (const std::string& row :
       [&] {
         std::vector<std::string> rows;
         std::string joined = dump_joined_rows(connection, "EXPLAIN QUERY PLAN " + std::string(sql));
         for (std::size_t start = 0, end; (end = joined.find('\n', start)) != std::string::npos; start = end + 1) {
           rows.push_back(joined.substr(start, end - start));
         }
         return rows;
       }()) {
    plan += row.substr(row.find('|', row.find('|', row.find('|') + 1) + 1) + 1) + "\n";
  }
  return plan;
}

TEST(OutboxPassReads, OnlyTheWaitingCommandsAreReadAndReceiptsAreFoundByCommand) {
  testing::TempDir dir;
  db::DbConnection connection;
  ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(dir / "outbox.sqlite3", connection));
  testing::exec(connection, "BEGIN");
  for (int i = 0; i < 500; ++i) queue(connection, std::to_string(i), i % 50 == 0 ? "pending" : "executing");
  testing::exec(connection, "COMMIT");

  struct Case {
    std::string_view sql;
    std::string plan;
  };
  for (const Case& test : std::vector<Case>{
           {kOutboxPendingQuery, "SEARCH outbox_commands USING INDEX idx_outbox_pending (status=?)\n"},
           {kOutboxClaimedQuery, "SEARCH outbox_commands USING INDEX idx_outbox_claimed (status=?)\n"},
           {"SELECT id FROM execution_receipts WHERE command_id = ?1",
            "SEARCH execution_receipts USING INDEX idx_receipts_command (command_id=?)\n"},
       }) {
    SCOPED_TRACE(test.sql);
    // Exactly one step: no scan of the table, no sort in a temporary tree.
    EXPECT_EQ(plan_of(connection, test.sql), test.plan);
  }
  // The pending index holds the ten waiting commands and none of the
  // executed ones.
  EXPECT_EQ(dump_joined_rows(connection, "SELECT COUNT(*) FROM outbox_commands INDEXED BY idx_outbox_pending "
                                         "WHERE status = 'pending'"),
            "10\n");
}

TEST(OutboxStatusCase, AStartLowerCasesOlderRowsOnceAndEveryLaterWriteStaysLowerCase) {
  testing::TempDir dir;
  const auto path = dir / "outbox.sqlite3";
  ASSERT_TRUE(db::init_database(path).has_value());
  db::DbConnection connection = testing::open_file(path);
  // A file as an older build left it: no case triggers, statuses in any case.
  testing::exec(connection, R"sql(
DROP TRIGGER outbox_commands_status_case_insert;
DROP TRIGGER outbox_commands_status_case_update;
)sql");
  queue(connection, "1", "PENDING");
  queue(connection, "2", "Claimed");
  queue(connection, "3", "EXECUTING");
  queue(connection, "4", "pending");
  const std::string lowered = "c-1|pending\nc-2|claimed\nc-3|executing\nc-4|pending\n";
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "first start" : "repeated start");
    ASSERT_TRUE(db::init_database(path).has_value());
    EXPECT_EQ(dump_joined_rows(connection, "SELECT id, status FROM outbox_commands ORDER BY id"), lowered);
  }
  // Written by hand (or by an older build on the same file) afterwards.
  queue(connection, "5", "PENDING");
  testing::exec(connection, "UPDATE outbox_commands SET status = 'EXECUTING' WHERE id = 'c-4'");
  EXPECT_EQ(dump_joined_rows(connection, "SELECT id, status FROM outbox_commands WHERE id IN ('c-4', 'c-5') "
                                         "ORDER BY id"),
            "c-4|executing\nc-5|pending\n");
}

struct FailureCase {
  std::string name;
  // Puts the obstacle in place on its own connection; the worker meets it
  // at its first command.
  std::function<void(db::DbConnection&)> obstruct;
  std::function<void(db::DbConnection&)> clear;
  std::string error;
};

TEST(OutboxWorkerFailure, ACommandWhoseTransactionFailsIsLeftAsItWasFound) {
  const std::vector<FailureCase> cases = {
      {.name = "a refused receipt",
       .obstruct =
           [](db::DbConnection& other) {
             testing::exec(other, "CREATE TRIGGER refuse_receipts BEFORE INSERT ON execution_receipts "
                                  "BEGIN SELECT RAISE(ABORT, 'receipt refused'); END;");
           },
       .clear = [](db::DbConnection& other) { testing::exec(other, "DROP TRIGGER refuse_receipts"); },
       .error = "receipt refused"},
      {.name = "the write lock held past the worker's limit",
       .obstruct = [](db::DbConnection& other) { testing::exec(other, "BEGIN IMMEDIATE"); },
       .clear = [](db::DbConnection& other) { testing::exec(other, "ROLLBACK"); },
       .error = std::string(db::kDatabaseBusyText)},
  };
  for (const FailureCase& test : cases) {
    SCOPED_TRACE(test.name);
    testing::TempDir dir;
    db::DbConnection connection;
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(dir / "outbox.sqlite3", connection));
    db::DbConnection other = testing::open_file(dir / "outbox.sqlite3");
    queue(connection, "1");
    OutboxWorkerConfig config{.owner = "outbox-worker-1", .lease_seconds = 120, .after_claim = {},
                              .stop_requested = [&] {
                                test.obstruct(other);
                                return false;
                              },
                              .busy_limit = 50ms};
    auto failed = run_outbox_worker_pass(connection, config);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find(test.error), std::string::npos) << failed.error();
    test.clear(other);
    EXPECT_EQ(dump_joined_rows(connection, "SELECT status FROM outbox_commands"), "pending\n");
    EXPECT_EQ(dump_joined_rows(connection, "SELECT (SELECT COUNT(*) FROM execution_locks), "
                                           "(SELECT COUNT(*) FROM outbox_execution_logs), "
                                           "(SELECT COUNT(*) FROM execution_receipts)"),
              "0|0|0\n");

    config.stop_requested = {};
    auto next = run_outbox_worker_pass(connection, config);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(next->executed, 1);
    EXPECT_EQ(dump_joined_rows(connection, "SELECT status FROM outbox_commands"), "executing\n");
  }
}

// ---- Worker processes ------------------------------------------------------

// A writer that holds the write lock about 1 ms a transaction (as a commit
// with its flush does) and begins its next one the moment it commits, until
// it is killed: SQLite's own busy wait, looking again every 100 ms, almost
// never finds its lock free.
pid_t start_greedy_writer(const std::filesystem::path& database, int start) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  char go = 0;
  if (::read(start, &go, 1) != 1) ::_exit(2);
  auto connection = db::open_database(database);
  if (!connection) ::_exit(1);
  while (true) {
    (void)db::execute_sql_unbound(*connection, "BEGIN IMMEDIATE");
    (void)db::execute_sql_unbound(*connection, "UPDATE meta SET value = value WHERE key = 'foundation_layer_v1'");
    std::this_thread::sleep_for(1ms);
    (void)db::execute_sql_unbound(*connection, "COMMIT");
  }
}

// Every command once: executing, two log entries and one receipt, all by one
// owner.
constexpr std::string_view kExecutedOnce = R"sql(
SELECT COUNT(*) FROM outbox_commands c
WHERE c.status = 'executing'
  AND (SELECT COUNT(*) FROM outbox_execution_logs l WHERE l.command_id = c.id) = 2
  AND (SELECT COUNT(DISTINCT owner) FROM outbox_execution_logs l WHERE l.command_id = c.id) = 1
  AND (SELECT COUNT(*) FROM execution_receipts r WHERE r.command_id = c.id
       AND r.executor = (SELECT owner FROM outbox_execution_logs l WHERE l.command_id = c.id LIMIT 1)) = 1)sql";

struct ProcessCase {
  std::string name;
  int commands = 0;
  bool greedy_writer = false;
};

TEST(OutboxWorkerProcesses, TwoWorkersFinishTheOutboxAndNeitherGivesUp) {
  const std::vector<ProcessCase> cases = {
      {.name = "two workers alone", .commands = 300, .greedy_writer = false},
      {.name = "beside a writer that never pauses", .commands = 20, .greedy_writer = true},
  };
  for (const ProcessCase& test : cases) {
    SCOPED_TRACE(test.name);
    testing::TempDir dir;
    const auto path = dir / "outbox.sqlite3";
    db::DbConnection connection;
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(path, connection));
    testing::exec(connection, "BEGIN");
    for (int i = 0; i < test.commands; ++i) queue(connection, std::to_string(i));
    testing::exec(connection, "COMMIT");

    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    const pid_t greedy = test.greedy_writer ? start_greedy_writer(path, start[0]) : 0;
    const pid_t first = start_worker_process(path, start[0]);
    const pid_t second = start_worker_process(path, start[0]);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_EQ(::write(start[1], "ggg", 3), 3);
    ::close(start[0]);
    ::close(start[1]);
    EXPECT_EQ(wait_for(first), 0);
    EXPECT_EQ(wait_for(second), 0);
    if (greedy > 0) {
      ::kill(greedy, SIGKILL);
      EXPECT_EQ(wait_for(greedy), 128 + SIGKILL);
    }
    // How the commands split between the two depends on the scheduler;
    // lumora_bench_outbox reports the split over 20 runs.
    EXPECT_EQ(dump_joined_rows(connection, kExecutedOnce), std::to_string(test.commands) + "\n");
  }
}

}  // namespace
}  // namespace lumora::runtime
