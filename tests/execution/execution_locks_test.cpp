// Leases on a real database file: all or nothing, not re-entrant, ended by
// their owner or by running out; and the keys of an outbox command.
#include "execution/execution_locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json/json.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::execution {
namespace {

using namespace std::chrono;
using lumora::testing::dump_joined_rows;

// The expected timestamps below are worked out from this instant, 07:08:09 on 6 May 2025, so
// changing it means changing them too.
const TimePoint kStart = TimePoint(sys_days{year{2025} / 5 / 6} + 7h + 8min + 9s);

// The brackets keep each key's edges visible: a leading space inside a key, a missing key or a
// changed order all alter the text.
std::string joined(const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) text += "[" + key + "]";
  return text;
}

// The account key needs a string with something other than blanks in it, and the full-width space
// counts as blank. A string that passes is used untrimmed, so " a1" and "a1" give different keys.
// A number, another field name or a null payload leaves the task key alone.
TEST(OutboxLockKeys, TaskAlwaysAccountOnlyWhenNamedByText) {
  struct Case {
    std::string_view payload;
    std::string keys;
  };
  const Case cases[] = {
      {R"({"account_id":"a1"})", "[task:t1][account:a1]"},
      {R"({"account_id":" a1"})", "[task:t1][account: a1]"},
      {R"({"account_id":"   "})", "[task:t1]"},
      {R"({"account_id":"　"})", "[task:t1]"},
      {R"({"account_id":42})", "[task:t1]"},
      {R"({"account":"a1"})", "[task:t1]"},
      {"null", "[task:t1]"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.payload);
    OutboxCommand command;
    command.id = "c1";
    command.task_id = "t1";
    command.payload = json::parse(test.payload).value();
    EXPECT_EQ(joined(outbox_lock_keys(command)), test.keys);
  }
}

// The helpers and fields are public because the case lambdas in LeaseRules reach them through a
// reference to this base class, which protected access would refuse.
class ExecutionLocksTest : public ::testing::Test {
 public:
  db::DbConnection& db() { return database_.connection(); }
  std::string leases() {
    return dump_joined_rows(db(), "SELECT lock_key, owner, expires_at, created_at, updated_at FROM execution_locks "
                                  "ORDER BY lock_key");
  }
  // Keeps two outcomes apart: a database error fails the test with its text, while a refused lease
  // is an ordinary false for the caller to check.
  bool acquire(std::string_view owner, std::vector<std::string> keys, std::int64_t seconds) {
    auto taken = acquire_execution_locks(db(), owner, keys, seconds);
    EXPECT_TRUE(taken.has_value()) << taken.error();
    return taken.value_or(false);
  }

  // Declared before the override that refers to it, so the clock is built first and destroyed
  // last.
  FixedClock clock_{kStart};
  ScopedClockOverride clock_override_{clock_};
  testing::SchemaDatabase database_;
};

TEST_F(ExecutionLocksTest, LeaseRules) {
  const std::string at = "2025-05-06T07:08:09+00:00";
  const std::string in_a_minute = "2025-05-06T07:09:09+00:00";
  struct Case {
    std::string name;
    std::function<void(ExecutionLocksTest&)> steps;
    std::string leases;
  };
  const std::vector<Case> cases = {
      {"a set is taken whole or not at all",
       [](ExecutionLocksTest& t) {
         EXPECT_TRUE(t.acquire("other", {"account:a1"}, 60));
         // task:t1 is free, but account:a1 is taken, so the call must leave no row for task:t1
         // either; the expected dump holds the other owner's lease alone.
         EXPECT_FALSE(t.acquire("me", {"task:t1", "account:a1"}, 60));
       },
       "account:a1|other|" + in_a_minute + "|" + at + "|" + at + "\n"},
      {"the owner asking again for a live key is refused",
       [](ExecutionLocksTest& t) {
         EXPECT_TRUE(t.acquire("me", {"task:t1", "account:a1"}, 60));
         EXPECT_FALSE(t.acquire("me", {"task:t1"}, 60));
       },
       "account:a1|me|" + in_a_minute + "|" + at + "|" + at + "\n" + "task:t1|me|" + in_a_minute + "|" + at + "|" +
           at + "\n"},
      {"a run-out lease is purged and taken by the next owner",
       [](ExecutionLocksTest& t) {
         EXPECT_TRUE(t.acquire("other", {"task:t1"}, 60));
         t.clock_.advance(59s);
         EXPECT_FALSE(t.acquire("me", {"task:t1"}, 60));
         // At 59 s the lease has a second left and blocks. At 60 s its expiry equals the present
         // time, which already counts as run out. The new lease therefore starts at 07:09:09 and
         // ends at 07:10:09.
         t.clock_.advance(1s);
         EXPECT_TRUE(t.acquire("me", {"task:t1"}, 60));
       },
       "task:t1|me|2025-05-06T07:10:09+00:00|" + in_a_minute + "|" + in_a_minute + "\n"},
      {"a lease of no length runs out at once and never blocks",
       [](ExecutionLocksTest& t) {
         EXPECT_TRUE(t.acquire("other", {"task:t1"}, 0));
         EXPECT_EQ(dump_joined_rows(t.db(), "SELECT expires_at = created_at FROM execution_locks"), "1\n");
         // A negative length is accepted as well, and its row is just as expired: it is the one
         // row the purge below counts.
         EXPECT_TRUE(t.acquire("me", {"task:t2"}, -5));
         EXPECT_EQ(purge_expired_locks(t.db()), 1);  // task:t1 was purged by the acquire already
         EXPECT_TRUE(t.acquire("me", {"task:t1"}, 60));
       },
       "task:t1|me|" + in_a_minute + "|" + at + "|" + at + "\n"},
      {"only the owner releases",
       [](ExecutionLocksTest& t) {
         EXPECT_TRUE(t.acquire("me", {"task:t1", "task:t2"}, 60));
         // A release by another owner reports false and leaves the row, as does a repeat by the
         // owner once the row is gone.
         EXPECT_EQ(release_execution_lock(t.db(), "other", "task:t1"), false);
         EXPECT_EQ(release_execution_lock(t.db(), "me", "task:t2"), true);
         EXPECT_EQ(release_execution_lock(t.db(), "me", "task:t2"), false);
       },
       "task:t1|me|" + in_a_minute + "|" + at + "|" + at + "\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The cases share one database and one clock, and one of them moves the clock, so both are
    // reset before each case.
    testing::exec(db(), "DELETE FROM execution_locks");
    clock_.set(kStart);
    test.steps(*this);
    EXPECT_EQ(leases(), test.leases);
  }
}

TEST_F(ExecutionLocksTest, LiveMeansRunningOutAfterNow) {
  ASSERT_TRUE(acquire("other", {"task:t1"}, 10));
  // One live key among those asked about is enough; task:t0 has no lease at all.
  EXPECT_EQ(any_lock_live(db(), {"task:t0", "task:t1"}), true);
  clock_.advance(10s);
  // Nothing has purged the row in between, so the answer comes from comparing its expiry with the
  // present time: equal means no longer live.
  EXPECT_EQ(any_lock_live(db(), {"task:t0", "task:t1"}), false);
}

// A lease taken before the clock was set back: read against the corrected
// clock it would live until the old time came round again. Once the step
// back outlasts the lease's own length the lease is given up; a shorter step
// leaves it to its holder.
TEST_F(ExecutionLocksTest, ALeaseFromBeforeTheClockWasSetBackEndsOnceTheStepOutlastsIt) {
  struct Case {
    seconds step_back;
    std::int64_t lease_seconds;
    bool given_up;
  };
  // The limit is strict: a 60 s lease survives a step of exactly 60 s and is given up at 61 s. A
  // lease of no length goes with a step of a single second.
  const Case cases[] = {
      {0s, 60, false}, {30s, 60, false}, {60s, 60, false}, {61s, 60, true}, {24h, 120, true}, {1s, 0, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.step_back.count()) + " s back, a lease of " +
                 std::to_string(test.lease_seconds) + " s");
    testing::exec(db(), "DELETE FROM execution_locks");
    clock_.set(kStart);
    ASSERT_TRUE(acquire("other", {"account:a1"}, test.lease_seconds));
    clock_.set(kStart - test.step_back);
    // This acquire also shows that taking a lease does not itself give up the one from the later
    // clock: had it done so, the purge below would find nothing to count.
    ASSERT_TRUE(acquire("other", {"task:t9"}, 60));  // taken by the corrected clock: stays
    EXPECT_EQ(purge_locks_from_a_later_clock(db()), test.given_up ? 1 : 0);
    // The key becomes free exactly when the purge removed its lease; otherwise the earlier holder
    // still blocks it.
    EXPECT_EQ(acquire("me", {"account:a1"}, 60), test.given_up);
  }
  // A time that does not read as one leaves its lease alone.
  testing::exec(db(), "DELETE FROM execution_locks");
  testing::exec(db(), "INSERT INTO execution_locks VALUES ('task:t1', 'other', '9999', 'later', 'later')");
  EXPECT_EQ(purge_locks_from_a_later_clock(db()), 0);
}

TEST_F(ExecutionLocksTest, ErrorsAreTheDatabaseTexts) {
  // The trigger makes the insert itself fail, so the call must return an error carrying the
  // database's own message, not the false that means a key is held.
  database_.exec("CREATE TRIGGER refuse_locks BEFORE INSERT ON execution_locks "
                 "BEGIN SELECT RAISE(ABORT, 'locks refused'); END;");
  auto taken = acquire_execution_locks(db(), "me", {"task:t1"}, 60);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "locks refused");
}

}  // namespace
}  // namespace lumora::execution
