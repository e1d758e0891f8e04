// The audit writer's repeat counting on a fixed clock: identical events
// within the window leave one row and later a count row; another detail,
// another entity, the end of the window and an hour of repeats each write
// what waits; the events that code reads row by row are written every time;
// connections and processes sharing the file count into one run, also when
// a writer is killed part way; the write inside the caller's transaction
// without a savepoint counts the same and falls with that transaction; a
// batch of one message's events writes the lapsed counts once, at one moment.
#include "db/audit_writer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "db/transaction_writes.h"
#include "support/audit_occurrences.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAction = "platform.jd_cdp_fallback";
constexpr std::string_view kEntityType = "platform_account";
constexpr std::string_view kStart = "2026-03-01T20:00:00.000Z";

json::Value detail_of(std::string_view error) {
  return json::Value::object({{"error", error}, {"fallback", "WINDOWS_UI_AUTOMATION"}});
}

class AuditRepeatsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_fresh_database()); }

  // A new file with the schema and the settings row, the clock back at the
  // start.
  void open_fresh_database() {
    connection_ = DbConnection();
    path_ = dir_ / fmt::format("kestrelon-{}.sqlite3", ++files_);
    at(0s);
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(path_, connection_));
    testing::exec(connection_, "INSERT INTO settings (id, system_prompt, fallback_reply) VALUES (1, 'p', 'f')");
  }

  void at(std::chrono::seconds offset) { clock_.set(*parse_rfc3339(kStart) + offset); }

  static void write(DbConnection& connection, std::string_view entity, std::string_view error,
                    std::string_view action = kAction) {
    auto written = write_audit_event(connection, action, kEntityType, entity, detail_of(error));
    ASSERT_TRUE(written) << written.error();
  }
  void write(std::string_view entity, std::string_view error) {
    if (!in_callers_transaction_) return write(connection_, entity, error);
    // As the intake writes its events: in its own transaction, without the
    // writer's savepoint.
    auto transaction = begin_immediate(connection_);
    ASSERT_TRUE(transaction) << transaction.error();
    auto written = write_audit_event_in_transaction(connection_, kAction, kEntityType, entity, detail_of(error));
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(transaction->commit());
  }

  void set_window(int minutes) {
    testing::exec_statement(connection_, "UPDATE settings SET audit_repeat_window_minutes = ?1", {minutes});
  }

  // The action's rows in order: "entity:error", a count row with " x<count>".
  std::string rows(std::string_view action = kAction) {
    return testing::dump_joined_rows(
        connection_,
        "SELECT entity_id || ':' || json_extract(detail_json, '$.error') "
        "|| COALESCE(' x' || json_extract(detail_json, '$.repeatCount'), '') "
        "FROM audit_events WHERE action = ?1 ORDER BY id",
        {action});
  }
  // The counts that wait to be written: "entity:count".
  std::string waiting() {
    return testing::dump_joined_rows(connection_,
                                     "SELECT entity_id || ':' || repeat_count FROM audit_repeats "
                                     "WHERE action = ?1 AND repeat_count > 0 ORDER BY entity_id",
                                     {kAction});
  }
  std::string occurrences(DbConnection& connection) {
    return testing::dump_joined_rows(connection, testing::kAuditOccurrencesSql, {kAction});
  }
  std::string occurrences() { return occurrences(connection_); }

  testing::TempDir dir_;
  int files_ = 0;
  std::filesystem::path path_;
  FixedClock clock_{*parse_rfc3339(kStart)};
  ScopedClockOverride clock_override_{clock_};
  DbConnection connection_;
  bool in_callers_transaction_ = false;
};

struct Step {
  int second;
  const char* entity;
  const char* error;
};

std::vector<Step> every_minute_for(int minutes) {
  std::vector<Step> steps;
  for (int minute = 0; minute <= minutes; ++minute) steps.push_back({minute * 60, "a", "x"});
  return steps;
}

TEST_F(AuditRepeatsTest, IdenticalEventsLeaveOneRowAndTheirCount) {
  struct Case {
    const char* name;
    int window_minutes;
    std::vector<Step> steps;
    const char* rows;
    const char* waiting;
  };
  const Case cases[] = {
      {"repeats are counted; the window's end writes the count with the next write",
       10, {{0, "a", "x"}, {4, "a", "x"}, {8, "a", "x"}, {609, "b", "y"}},
       "a:x\na:x x2\nb:y\n", ""},
      {"another detail writes the waiting count and then itself",
       10, {{0, "a", "x"}, {4, "a", "x"}, {8, "a", "x"}, {12, "a", "z"}, {16, "a", "x"}},
       "a:x\na:x x2\na:z\na:x\n", ""},
      {"each entity has a run of its own",
       10, {{0, "a", "x"}, {1, "b", "x"}, {2, "a", "x"}, {3, "b", "x"}, {4, "a", "x"}},
       "a:x\nb:x\n", "a:2\nb:1\n"},
      {"the same event once the window has passed is written afresh",
       10, {{0, "a", "x"}, {4, "a", "x"}, {605, "a", "x"}},
       "a:x\na:x x1\na:x\n", ""},
      {"the window runs from the newest repeat",
       10, {{0, "a", "x"}, {590, "a", "x"}, {1180, "a", "x"}, {1770, "a", "x"}},
       "a:x\n", "a:3\n"},
      {"repeats that went on for an hour are written",
       10, every_minute_for(62),
       "a:x\na:x x61\n", "a:1\n"},
      {"the window of the settings holds", 2, {{0, "a", "x"}, {100, "a", "x"}, {221, "a", "x"}},
       "a:x\na:x x1\na:x\n", ""},
      {"a window of zero writes every event", 0, {{0, "a", "x"}, {0, "a", "x"}, {4, "a", "x"}},
       "a:x\na:x\na:x\n", ""},
  };
  // Each case the same whether the writer opens its own write or writes in
  // the caller's transaction without a savepoint.
  for (const bool in_callers_transaction : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(in_callers_transaction ? "without the writer's savepoint" : "the writer's own write");
      in_callers_transaction_ = in_callers_transaction;
      ASSERT_NO_FATAL_FAILURE(open_fresh_database());
      set_window(c.window_minutes);
      for (const Step& step : c.steps) {
        at(std::chrono::seconds(step.second));
        ASSERT_NO_FATAL_FAILURE(write(step.entity, step.error));
      }
      EXPECT_EQ(rows(), c.rows);
      EXPECT_EQ(waiting(), c.waiting);
      // Nothing is lost: rows, counts written and counts waiting add up.
      EXPECT_EQ(occurrences(), std::to_string(c.steps.size()) + "\n");
    }
  }
}

TEST_F(AuditRepeatsTest, ACountRowCarriesTheRepeatedDetailWithItsCountAndTimes) {
  write("a", "x");
  const std::string first_id = testing::dump_joined_rows(connection_, "SELECT MAX(id) FROM audit_events");
  const std::string revisions_before =
      testing::dump_joined_rows(connection_, "SELECT revision FROM snapshot_revisions WHERE name = 'audit_events'");
  at(4s);
  write("a", "x");
  at(8s);
  write("a", "x");
  // Counting moves no change counter, so the poll stays quiet.
  EXPECT_EQ(testing::dump_joined_rows(connection_,
                                      "SELECT revision FROM snapshot_revisions WHERE name = 'audit_events'"),
            revisions_before);

  at(700s);
  auto other = write_audit_event(connection_, "store.started", "store", "1", json::Value("plain text"));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(testing::dump_joined_rows(connection_,
                                      "SELECT detail_json, created_at FROM audit_events WHERE action = ?1 "
                                      "ORDER BY id DESC LIMIT 1",
                                      {kAction}),
            fmt::format("{{\"error\":\"x\",\"fallback\":\"WINDOWS_UI_AUTOMATION\","
                        "\"firstRepeatAt\":\"2026-03-01T20:00:04.000Z\",\"lastRepeatAt\":\"2026-03-01T20:00:08.000Z\","
                        "\"repeatCount\":2,\"repeatOf\":{}}}|2026-03-01T20:11:40.000Z\n",
                        first_id.substr(0, first_id.size() - 1)));

  // A detail that is no object is kept under "detail".
  at(704s);
  ASSERT_TRUE(write_audit_event(connection_, "store.started", "store", "1", json::Value("plain text")));
  at(1400s);
  write("a", "x");
  EXPECT_EQ(testing::dump_joined_rows(connection_,
                                      "SELECT COALESCE(json_extract(detail_json, '$.detail'), "
                                      "json_extract(detail_json, '$')), "
                                      "json_extract(detail_json, '$.repeatCount') FROM audit_events "
                                      "WHERE action = 'store.started' ORDER BY id"),
            "plain text|NULL\nplain text|1\n");
}

TEST_F(AuditRepeatsTest, EventsThatCodeReadsRowByRowAreWrittenEveryTime) {
  struct Case {
    std::string_view action;
    json::Value detail;
    const char* rows;
  };
  const Case cases[] = {
      {"conversation.mode_changed", json::Value::object({{"mode", "HUMAN"}}), "3\n"},
      {"store.reply_mode_changed", json::Value::object({{"mode", "draft"}}), "3\n"},
      {"platform.reply_dispatch_failed", json::Value::object({{"error", "x"}}), "3\n"},
      {"platform.workbench_route_recovered", json::Value::object({{"to", "w"}}), "3\n"},
      {"platform.workbench_route_recovery_deferred", json::Value::object({{"to", "w"}}), "3\n"},
      {"message.incoming_processed", json::Value::object({{"modelUsage", nullptr}}), "3\n"},
      // The contrast: the same detail without model usage is counted.
      {"message.incoming_processed", json::Value::object({{"decision", "DRAFTED"}}), "1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + json::to_text(c.detail));
    ASSERT_NO_FATAL_FAILURE(open_fresh_database());
    for (int i = 0; i < 3; ++i) {
      auto written = write_audit_event(connection_, c.action, "conversation", "c-1", c.detail);
      ASSERT_TRUE(written) << written.error();
    }
    EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT COUNT(*) FROM audit_events WHERE action = ?1",
                                        {c.action}),
              c.rows);
  }
}

TEST_F(AuditRepeatsTest, RollsBackWithTheCallersTransaction) {
  {
    auto transaction = begin_immediate(connection_);
    ASSERT_TRUE(transaction) << transaction.error();
    write("a", "x");
    // Dropped: neither the row nor its run stays.
  }
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT COUNT(*) FROM audit_repeats WHERE action = ?1",
                                      {kAction}),
            "0\n");

  auto transaction = begin_immediate(connection_);
  ASSERT_TRUE(transaction) << transaction.error();
  write("a", "x");
  write("a", "x");
  ASSERT_TRUE(transaction->commit());
  EXPECT_EQ(rows(), "a:x\n");
  EXPECT_EQ(waiting(), "a:1\n");
}

TEST_F(AuditRepeatsTest, TheWriteWithoutASavepointNeedsTheCallersTransactionAndFallsWithIt) {
  auto outside = write_audit_event_in_transaction(connection_, kAction, kEntityType, "a", detail_of("x"));
  EXPECT_FALSE(outside);
  {
    auto transaction = begin_immediate(connection_);
    ASSERT_TRUE(transaction) << transaction.error();
    auto written = write_audit_event_in_transaction(connection_, kAction, kEntityType, "a", detail_of("x"));
    ASSERT_TRUE(written) << written.error();
  }
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT COUNT(*) FROM audit_repeats"), "0\n");
}

// One message's events: the count lapsed before the batch is written once,
// ahead of its first event; its events share the first one's time (the
// clock moving meanwhile) and count into runs as single writes do.
TEST_F(AuditRepeatsTest, ABatchWritesTheLapsedCountOnceAndItsEventsAtOneMoment) {
  set_window(10);
  write("a", "x");
  at(4s);
  write("a", "x");
  at(700s);
  AuditEventBatch outside(connection_);
  EXPECT_FALSE(outside.write(kAction, kEntityType, "b", detail_of("y")));
  {
    auto transaction = begin_immediate(connection_);
    ASSERT_TRUE(transaction) << transaction.error();
    AuditEventBatch batch(connection_);
    int second = 700;
    for (const char* entity : {"b", "c", "b"}) {
      auto written = batch.write(kAction, kEntityType, entity, detail_of("y"));
      ASSERT_TRUE(written) << written.error();
      at(std::chrono::seconds(++second));
    }
    ASSERT_TRUE(transaction->commit());
  }
  EXPECT_EQ(rows(), "a:x\na:x x1\nb:y\nc:y\n");
  EXPECT_EQ(waiting(), "b:1\n");
  EXPECT_EQ(testing::dump_joined_rows(connection_,
                                      "SELECT DISTINCT created_at FROM audit_events WHERE id > 1 ORDER BY 1"),
            "2026-03-01T20:11:40.000Z\n");
  EXPECT_EQ(occurrences(), "5\n");
}

TEST_F(AuditRepeatsTest, TwoConnectionsCountIntoOneRun) {
  DbConnection other = testing::open_file(path_);
  write(connection_, "a", "x");
  at(4s);
  write(other, "a", "x");
  at(8s);
  write(connection_, "a", "x");
  at(12s);
  write(other, "a", "z");
  EXPECT_EQ(rows(), "a:x\na:x x2\na:z\n");
  EXPECT_EQ(occurrences(other), "4\n");
}

// Waits for a forked child; its exit code, or 128 + the signal that ended it.
int wait_for(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(AuditRepeatsTest, ProcessesWritingAtOnceCountIntoOneRun) {
  constexpr int kWritesEach = 150;
  // No connection of the test's own crosses the fork.
  connection_ = DbConnection();
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = fork();
    if (pid == 0) {
      auto connection = open_database(path_);
      if (!connection) _exit(2);
      for (int i = 0; i < kWritesEach; ++i) {
        if (!write_audit_event(*connection, kAction, kEntityType, "a", detail_of("x"))) _exit(1);
      }
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) EXPECT_EQ(wait_for(pid), 0);

  connection_ = testing::open_file(path_);
  EXPECT_EQ(rows(), "a:x\n");
  EXPECT_EQ(waiting(), fmt::format("a:{}\n", 2 * kWritesEach - 1));
  at(11min);
  write("b", "y");
  EXPECT_EQ(rows(), fmt::format("a:x\na:x x{}\nb:y\n", 2 * kWritesEach - 1));
}

// A child writes the same event every minute of its clock and tells the test
// after each write; the test kills it at a random moment. Each write counts
// exactly once whatever instruction the kill hit: at most the one write in
// flight is recorded without being told. A minute apart, the repeats reach
// the hour after which their count is written, within a round or two.
TEST_F(AuditRepeatsTest, AKilledWriterLosesAndDoublesNoCount) {
  constexpr int kRounds = 6;
  const unsigned seed = 20260301;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> kill_after_ms(20, 400);
  connection_ = DbConnection();
  long long told = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int wait_ms = kill_after_ms(random);
    SCOPED_TRACE(fmt::format("seed {}, round {}, killed after {} ms", seed, round, wait_ms));
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_ends[0]);
      auto connection = open_database(path_);
      if (!connection) _exit(2);
      const TimePoint base = *parse_rfc3339(kStart) + std::chrono::hours(24) * round;
      for (int i = 0;; ++i) {
        clock_.set(base + std::chrono::minutes(1) * i);
        if (!write_audit_event(*connection, kAction, kEntityType, "a", detail_of("x"))) _exit(1);
        if (::write(pipe_ends[1], "w", 1) != 1) _exit(3);
      }
    }
    ASSERT_GT(child, 0);
    close(pipe_ends[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    kill(child, SIGKILL);
    EXPECT_EQ(wait_for(child), 128 + SIGKILL);
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) told += got;
    close(pipe_ends[0]);

    connection_ = testing::open_file(path_);
    const long long counted = std::stoll(occurrences());
    EXPECT_GE(counted, told);
    EXPECT_LE(counted, told + 1);
    told = counted;
    EXPECT_EQ(testing::column0(connection_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    connection_ = DbConnection();
  }
  connection_ = testing::open_file(path_);
  EXPECT_GT(told, kRounds) << "the children wrote too little to be killed mid-run";
  // The kills fell on written events, counted repeats and written counts.
  EXPECT_NE(testing::dump_joined_rows(connection_,
                                      "SELECT COUNT(*) FROM audit_events WHERE action = ?1 "
                                      "AND json_extract(detail_json, '$.repeatCount') > 0",
                                      {kAction}),
            "0\n");
  // Every row is the event or a count of it.
  EXPECT_EQ(testing::dump_joined_rows(connection_,
                                      "SELECT COUNT(*) FROM audit_events WHERE action = ?1 "
                                      "AND json_extract(detail_json, '$.error') IS NOT 'x'",
                                      {kAction}),
            "0\n");
}

}  // namespace
}  // namespace lumora::db
