// The claim on a buyer message's key as a table: whoever held it before
// (nobody, a run of unknown liveness with its lease passed or not, a run
// that ended, a running one, this process) and whether the message is
// stored already decide whether this run claims the key, answers the stored
// message, or finds it held. A waiting run sees the holder's commit or
// give-back; a run gives back only its own claim.
#include "conversations/intake_claim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/pause.h"
#include "common/time_text.h"
#include "platform/process_run.h"
#include "support/child_run.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::conversations {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The same literal is spelled out inside kStoreMessage below; if the two drift apart, the stored
// cases seed a message that the claim never finds.
constexpr std::string_view kKey = "k-claim";
constexpr std::string_view kStoreMessage = R"sql(
PRAGMA foreign_keys = OFF;
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, idempotency_key, created_at)
VALUES ('m-stored', 'c-stored', 'INBOUND', '小王', '在吗', 'RECEIVED', 'CUSTOMER', 'k-claim', 't');
)sql";

// Gives each test a fresh schema database on disk and a clock fixed at 08:00:00, so leases can be
// compared as exact text. The database is a file rather than in memory so that some tests can open
// it a second time and act as another process.
class IntakeClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion inside the helper returns only from the helper; the wrapper makes SetUp
    // stop too, so no test runs on a half-opened database.
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(dir_ / "claims.sqlite3", connection_));
  }

  // Seeds a claim on kKey by writing the row directly, so a test can choose any owner and lease
  // without going through the claim code. The claimed_at value 'earlier' is no real time, which
  // makes an untouched row easy to tell from one the claim rewrote.
  void hold(const std::string& owner, TimePoint lease_until) {
    testing::exec_statement(connection_,
                            "INSERT INTO intake_claims (idempotency_key, owner, claimed_at, lease_until) "
                            "VALUES (?1, ?2, 'earlier', ?3)",
                            {kKey, owner, format_offset_text(lease_until)});
  }

  // Returns the whole table as text, columns joined by | and each row ended by a newline. An empty
  // table gives an empty string, so one comparison covers both the row count and the contents.
  std::string claims() {
    return testing::dump_joined_rows(connection_,
                                     "SELECT idempotency_key, owner, claimed_at, lease_until FROM intake_claims");
  }

  testing::TempDir dir_;
  // Declared after dir_ so that it is destroyed first: the database is closed before its directory
  // is removed.
  db::DbConnection connection_;
  const TimePoint now_ = *parse_rfc3339("2026-12-17T08:00:00Z");
  FixedClock clock_{now_};
  // Relies on the order of these members: now_ initialises clock_, and the override refers to
  // clock_, so it must be built after it and undone before it goes away.
  ScopedClockOverride at_now_{clock_};
};

TEST_F(IntakeClaimTest, WhoHeldTheKeyDecidesTheClaim) {
  const std::string self = platform::current_process_run();
  testing::ChildRun running_child;
  const std::string running = running_child.run();
  const std::string ended = testing::ended_process_run();
  // An empty run name would mean the helper process gave no identity, and the cases below would
  // then seed a claim that names no process at all.
  ASSERT_FALSE(running.empty());
  ASSERT_FALSE(ended.empty());
  // With a wait of zero, a key held elsewhere is reported at once, so this table tests only the
  // decision and not the waiting.
  const ClaimTiming timing{.lease = seconds(70), .wait = milliseconds(0), .poll = milliseconds(10)};
  // The full row a successful claim must leave: claimed at 08:00:00 with a lease until 08:01:10.
  // Comparing all of it shows that a takeover replaces the owner and both times.
  const std::string claimed_row = std::string(kKey) + "|" + self + "|" + format_offset_text(now_) + "|" +
                                  format_offset_text(now_ + seconds(70)) + "\n";

  struct Case {
    std::string name;
    std::optional<std::string> holder;
    TimePoint lease_until{};
    bool stored = false;
    KeyClaimKind kind;
  };
  // The first two unknown holders pin the boundary: a lease ending exactly at now_ has passed, one
  // ending a second later has not. An ended holder loses the key despite 60 seconds left, and a
  // running one loses it once its lease has passed. This process may claim again, which renews its
  // 60 seconds to 70. A stored message wins over even a running holder.
  const Case cases[] = {
      {"nobody", std::nullopt, {}, false, KeyClaimKind::kClaimed},
      {"unknown holder, lease passed", "run-elsewhere", now_, false, KeyClaimKind::kClaimed},
      {"unknown holder, lease running", "run-elsewhere", now_ + seconds(1), false, KeyClaimKind::kHeldElsewhere},
      {"ended holder, lease running", ended, now_ + seconds(60), false, KeyClaimKind::kClaimed},
      {"running holder, lease running", running, now_ + seconds(60), false, KeyClaimKind::kHeldElsewhere},
      {"running holder, lease passed", running, now_ - seconds(1), false, KeyClaimKind::kClaimed},
      {"this process", self, now_ + seconds(60), false, KeyClaimKind::kClaimed},
      {"stored, nobody", std::nullopt, {}, true, KeyClaimKind::kStored},
      {"stored, running holder", running, now_ + seconds(60), true, KeyClaimKind::kStored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so a claim or message left by the previous case would decide
    // this one.
    testing::exec(connection_, "DELETE FROM intake_claims; DELETE FROM messages;");
    if (c.holder) hold(*c.holder, c.lease_until);
    if (c.stored) testing::exec(connection_, kStoreMessage);
    // Taken after seeding, so that the outcomes without a claim can be checked against the exact
    // row, or the empty table, they started from.
    const std::string before = claims();

    auto claim = claim_message_key(connection_, kKey, timing);
    // A key held by someone else is a successful result with its own kind; only a real failure
    // such as a database error lands here.
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->kind, c.kind);
    if (c.kind == KeyClaimKind::kClaimed) {
      EXPECT_EQ(claims(), claimed_row);
    } else {
      EXPECT_EQ(claims(), before) << "a run that does not get the key writes nothing";
    }
    if (c.kind == KeyClaimKind::kStored) {
      ASSERT_TRUE(claim->stored);
      EXPECT_EQ(claim->stored->id, "m-stored");
      EXPECT_EQ(claim->stored->conversation_id, "c-stored");
    }
  }
}

TEST_F(IntakeClaimTest, AWaitingRunSeesTheHoldersCommitOrGiveBack) {
  testing::ChildRun running_child;
  const std::string running = running_child.run();
  // The wait is far longer than the holder's 300 ms and the poll far shorter, so the elapsed time
  // shows what ended the wait.
  const ClaimTiming timing{.lease = seconds(70), .wait = seconds(20), .poll = milliseconds(20)};
  // A second connection to the same file, so the change reaches the waiting run as another
  // connection's commit, as it would from another process.
  db::DbConnection holder = testing::open_file(dir_ / "claims.sqlite3");

  struct Case {
    std::string name;
    std::string holder_sql;  // what the holder does after 300 ms
    KeyClaimKind kind;
  };
  // In the first case the message is inserted before the claim is deleted. A poll that falls
  // between the two statements therefore still cannot find the key free with no message stored.
  const Case cases[] = {
      {"commits", std::string(kStoreMessage) + "DELETE FROM intake_claims;", KeyClaimKind::kStored},
      {"gives back", "DELETE FROM intake_claims;", KeyClaimKind::kClaimed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::exec(connection_, "DELETE FROM intake_claims; DELETE FROM messages;");
    hold(running, now_ + seconds(60));
    // The thread uses c and holder by reference, which is sound because it is joined within the
    // same iteration.
    std::thread holder_run([&] {
      std::this_thread::sleep_for(milliseconds(300));
      testing::exec(holder, c.holder_sql);
    });
    const auto started = std::chrono::steady_clock::now();
    auto claim = claim_message_key(connection_, kKey, timing);
    const auto waited = std::chrono::steady_clock::now() - started;
    // Joined before the first ASSERT, since a fatal assertion returns from the test and destroying
    // a thread that is still joinable terminates the process.
    holder_run.join();
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->kind, c.kind);
    EXPECT_GE(waited, milliseconds(300));
    EXPECT_LT(waited, seconds(10)) << "the wait ends with the holder, not at its limit";
    if (c.kind == KeyClaimKind::kStored) {
      EXPECT_EQ(claim->stored->id, "m-stored");
      EXPECT_EQ(claims(), "");
    } else {
      // The holder deleted its row, so the one owner listed here must have been written by the
      // waiting run.
      EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT owner FROM intake_claims"),
                platform::current_process_run() + "\n");
    }
  }
}

TEST_F(IntakeClaimTest, AStopEndsTheWaitWithTheKeyStillHeldElsewhere) {
  testing::ChildRun running_child;
  const std::string running = running_child.run();
  ASSERT_FALSE(running.empty());
  hold(running, now_ + seconds(60));
  const std::string before = claims();
  StopSignal stop;
  // The 5 second poll is deliberately longer than the 4 second bound below: a run that noticed the
  // stop only between polls would fail. The timing keeps a pointer, so stop must outlive both
  // claims.
  const ClaimTiming timing{.lease = seconds(70), .wait = seconds(30), .poll = seconds(5), .stop = &stop};

  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(200));
    stop.request();
  });
  const auto started = std::chrono::steady_clock::now();
  auto claim = claim_message_key(connection_, kKey, timing);
  const auto waited = std::chrono::steady_clock::now() - started;
  stopper.join();
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ(claim->kind, KeyClaimKind::kHeldElsewhere);
  EXPECT_LT(waited, seconds(4)) << "the stop cuts the poll short instead of waiting it out";
  EXPECT_EQ(claims(), before);

  // A stop asked before the claim ends the wait at its first poll.
  auto again = claim_message_key(connection_, kKey, timing);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->kind, KeyClaimKind::kHeldElsewhere);
}

// The conversation is claimed with the key. Whoever holds the conversation
// decides whether the run gets it; a holder that outlasts the wait never
// costs the message: the run keeps its key and goes on without the
// conversation. A key held elsewhere leaves the conversation untouched.
TEST_F(IntakeClaimTest, TheConversationIsClaimedWithTheKeyAndNeverCostsTheMessage) {
  const std::string self = platform::current_process_run();
  testing::ChildRun running_child;
  const std::string running = running_child.run();
  const std::string ended = testing::ended_process_run();
  ASSERT_FALSE(running.empty());
  ASSERT_FALSE(ended.empty());
  // Conversations are claimed in the same table as message keys, under a name derived from the id.
  // The expected rows below list this name first, so they rely on it sorting before k-claim.
  const std::string conversation = conversation_claim_name("c-1");
  const ClaimTiming timing{.lease = seconds(70), .wait = milliseconds(0), .poll = milliseconds(10)};
  const auto row = [&](std::string_view name, const std::string& owner) {
    return std::string(name) + "|" + owner + "\n";
  };

  struct Case {
    std::string name;
    std::optional<std::string> key_holder;
    std::optional<std::string> conversation_holder;
    KeyClaimKind kind;
    bool with_conversation;
    std::string claims_after;  // name|owner rows, ordered by name
  };
  // Only the last case fails to get the key, and it leaves no conversation row behind. In the
  // third case the run is still kClaimed: its key row is written beside the running holder's
  // conversation row, and just the conversation flag is false.
  const Case cases[] = {
      {"nobody", std::nullopt, std::nullopt, KeyClaimKind::kClaimed, true, row(conversation, self) + row(kKey, self)},
      {"conversation of an ended run", std::nullopt, ended, KeyClaimKind::kClaimed, true,
       row(conversation, self) + row(kKey, self)},
      {"conversation of a running run", std::nullopt, running, KeyClaimKind::kClaimed, false,
       row(conversation, running) + row(kKey, self)},
      {"key of a running run", running, std::nullopt, KeyClaimKind::kHeldElsewhere, false, row(kKey, running)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::exec(connection_, "DELETE FROM intake_claims");
    if (c.key_holder) hold(*c.key_holder, now_ + seconds(60));
    // The hold() helper writes kKey only, so the conversation's claim is inserted by hand with the
    // same 60 second lease.
    if (c.conversation_holder) {
      testing::exec_statement(connection_,
                              "INSERT INTO intake_claims (idempotency_key, owner, claimed_at, lease_until) "
                              "VALUES (?1, ?2, 'earlier', ?3)",
                              {conversation, *c.conversation_holder, format_offset_text(now_ + seconds(60))});
    }
    auto claim = claim_message_run(connection_, std::string(kKey), "c-1", timing);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->kind, c.kind);
    EXPECT_EQ(claim->conversation, c.with_conversation);
    EXPECT_EQ(testing::dump_joined_rows(connection_,
                                        "SELECT idempotency_key, owner FROM intake_claims ORDER BY idempotency_key"),
              c.claims_after);
  }
}

// A run that waited out the conversation's holder with its key taken: what
// happened to the key meanwhile decides, and the run never keeps a key it
// does not run with.
TEST_F(IntakeClaimTest, ARunThatWaitedOutTheConversationLooksAtItsKeyAgain) {
  const std::string self = platform::current_process_run();
  testing::ChildRun running_child;
  const std::string running = running_child.run();
  ASSERT_FALSE(running.empty());
  const std::string conversation = conversation_claim_name("c-1");
  // The wait must be long enough for the other thread to see the key row and make its change, yet
  // it has to run out, because the conversation's holder never lets go in this test.
  const ClaimTiming timing{.lease = seconds(70), .wait = milliseconds(1500), .poll = milliseconds(20)};
  db::DbConnection other = testing::open_file(dir_ / "claims.sqlite3");

  struct Case {
    std::string name;
    std::string during_wait_sql;  // what another process does while the run waits
    KeyClaimKind kind;
    std::string claims_after;  // name|owner|lease_until, ordered by name
  };
  // The running child's conversation claim must survive every case unchanged. It has no trailing
  // newline, so each case adds its own.
  const std::string conversation_row = conversation + "|" + running + "|" + format_offset_text(now_ + seconds(60));
  // When the message was stored meanwhile, the run's own key row must be gone as well. When the
  // key was taken over, the other owner's row stays as written. When nothing happened, the lease
  // is renewed from 08:00:30 and ends at 08:01:40, not at 08:01:10.
  const Case cases[] = {
      {"stored by another process", std::string(kStoreMessage), KeyClaimKind::kStored, conversation_row + "\n"},
      {"taken over by another run",
       fmt::format("UPDATE intake_claims SET owner = '{}', lease_until = '{}' WHERE idempotency_key = '{}'", running,
                   format_offset_text(now_ + seconds(60)), kKey),
       KeyClaimKind::kHeldElsewhere,
       conversation_row + "\n" + std::string(kKey) + "|" + running + "|" + format_offset_text(now_ + seconds(60)) +
           "\n"},
      // The clock moved on while the run waited: the key's lease runs from
      // the end of the wait, for the model call that follows.
      {"untouched", "", KeyClaimKind::kClaimed,
       conversation_row + "\n" + std::string(kKey) + "|" + self + "|" +
           format_offset_text(now_ + seconds(30) + seconds(70)) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous iteration moved the clock on by 30 seconds; without the reset the expected
    // lease times would be off for the next case.
    clock_.set(now_);
    testing::exec(connection_, "DELETE FROM intake_claims; DELETE FROM messages;");
    testing::exec_statement(connection_,
                            "INSERT INTO intake_claims (idempotency_key, owner, claimed_at, lease_until) "
                            "VALUES (?1, ?2, 'earlier', ?3)",
                            {conversation, running, format_offset_text(now_ + seconds(60))});
    std::thread during_wait([&] {
      // Once the run has taken its key for the wait.
      while (testing::dump_joined_rows(other, fmt::format("SELECT count(*) FROM intake_claims WHERE "
                                                          "idempotency_key = '{}'", kKey)) != "1\n") {
        std::this_thread::sleep_for(milliseconds(5));
      }
      // Thirty seconds is enough to tell a renewed lease from the first one, but stays short of
      // the conversation's 60, so its holder does not lapse and the conversation remains out of
      // reach.
      clock_.advance(seconds(30));
      if (!c.during_wait_sql.empty()) testing::exec(other, c.during_wait_sql);
    });
    auto claim = claim_message_run(connection_, std::string(kKey), "c-1", timing);
    during_wait.join();
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->kind, c.kind);
    EXPECT_FALSE(claim->conversation);
    EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT idempotency_key, owner, lease_until FROM intake_claims "
                                                     "ORDER BY idempotency_key"),
              c.claims_after);
  }
}

TEST_F(IntakeClaimTest, ARunGivesBackOnlyItsOwnClaim) {
  hold("run-elsewhere", now_ + seconds(60));
  // Dropping a claim that belongs to another owner succeeds without removing anything, so the
  // return value does not tell whether a row was deleted.
  ASSERT_TRUE(drop_intake_claim(connection_, kKey));
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT owner FROM intake_claims"), "run-elsewhere\n");

  testing::exec(connection_, "DELETE FROM intake_claims");
  {
    auto claim = claim_message_key(connection_, kKey, intake_claim_timing());
    ASSERT_TRUE(claim) << claim.error();
    ASSERT_EQ(claim->kind, KeyClaimKind::kClaimed);
    // Takes charge of the claim made just above and releases it when the block ends. The check
    // inside the block shows the row is still there until then.
    ClaimedKey claimed(connection_, std::string(kKey));
    EXPECT_NE(claims(), "");
  }
  EXPECT_EQ(claims(), "") << "a run that ends without its commit gives the key back";
}

TEST(IntakeClaimTiming, TheLeaseCoversTwoModelCallsByDefault) {
  const ClaimTiming timing = intake_claim_timing();
  // Two calls of 20000 ms plus 30000 ms of slack make 70000 ms, the same 70 seconds the tests
  // above use as their lease.
  EXPECT_EQ(timing.lease, milliseconds(2 * 20000 + 30000));
  // With the two equal, a lease taken no later than the start of the wait has run out by its end,
  // unless its holder renewed it.
  EXPECT_EQ(timing.wait, timing.lease);
}

}  // namespace
}  // namespace lumora::conversations
