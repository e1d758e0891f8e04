/*
 * Checks the gate in front of the background passes: a provider setting and a held model key
 * together decide whether a pass is called or skipped. The fixture writes settings and stores
 * through connection_, the tasks under test get only state(), and the tests then read the rows
 * back through connection_. A refused background cycle also blocks the running real store, while a
 * refused JD pass leaves the rows as they were. The last test covers the separate marking of
 * stores at program start.
 */
#include "sessions/reception_jobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversations/send_health.h"
#include "db/row_list.h"
#include "support/opened_home.h"

namespace lumora::sessions {
namespace {

// This overload takes plain values, so no database is needed. A held key alone is not enough:
// kRules and kOllama with a key still give false.
TEST(AutomaticReceptionReadyTest, OnlyTheUsersOwnModelServiceWithAKeyHeld) {
  struct Case {
    AiProvider provider;
    bool key_held;
    bool ready;
  };
  const std::vector<Case> cases = {
      {AiProvider::kDeepseek, true, true},          {AiProvider::kOpenaiCompatible, true, true},
      {AiProvider::kDeepseek, false, false},        {AiProvider::kOpenaiCompatible, false, false},
      {AiProvider::kRules, true, false},            {AiProvider::kOllama, true, false},
      {AiProvider::kRules, false, false},
  };
  for (const auto& c : cases) {
    // The loop sets no trace, so the streamed provider number and key flag are what identify a
    // failing row.
    EXPECT_EQ(automatic_reception_ready(c.provider, c.key_held), c.ready)
        << static_cast<int>(c.provider) << " key " << c.key_held;
  }
}

// Of the three stores only 'real-on' is both running and REAL, so a write that picks by just one
// of the two conditions shows up in a neighbouring row.
class ReceptionJobsTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the INSERT needs the opened database.
    app::OpenedHomeTest::SetUp();
    exec(R"sql(
INSERT INTO stores (id, platform, name, running, integration_kind, runtime_state, health_message, created_at, updated_at)
VALUES ('real-on', '美团', 'A', 1, 'REAL', 'RUNNING_READ_ONLY', 'ok', 't0', 't0'),
       ('real-off', '美团', 'B', 0, 'REAL', 'STOPPED', 'idle', 't0', 't0'),
       ('demo-on', '美团', 'C', 1, 'DEMO', 'RUNNING_READ_ONLY', 'demo', 't0', 't0');
)sql");
  }

  // Changes the settings row with id 1; without that row the UPDATE would match nothing and still
  // succeed.
  void set_provider(std::string_view provider) {
    exec("UPDATE settings SET ai_provider = '" + std::string(provider) + "' WHERE id = 1");
  }
  // A failed ASSERT here returns only from this helper; the calling test goes on without a key.
  void hold_model_key() {
    auto changed = command::apply_key_change(state(), command::ApiKeyKind::kModel, command::KeyChange{.new_key = "sk-own"});
    ASSERT_TRUE(changed) << changed.error();
  }

  // id:running:runtime_state:health_message:heartbeat-set of each test store.
  std::vector<std::string> stores() {
    std::vector<std::string> rows;
    // The last field is 1 only when a heartbeat is set and runtime_updated_at equals updated_at,
    // as after one write that stamps both; the rows as inserted give 0. Ordering by id keeps the
    // lists comparable.
    auto read = db::query_rows(connection_,
                               "SELECT id || ':' || running || ':' || runtime_state || ':' || health_message || ':' "
                               "|| (last_heartbeat <> '' AND runtime_updated_at = updated_at) FROM stores "
                               "WHERE id IN ('real-on', 'real-off', 'demo-on') ORDER BY id",
                               db::text_column0);
    EXPECT_TRUE(read) << read.error();
    // A failed read has already been recorded as a test failure; the empty list avoids
    // dereferencing an error.
    return read ? *read : rows;
  }
};

TEST_F(ReceptionJobsTest, StoredSettingsAndTheHeldKeyDecide) {
  set_provider("deepseek");
  auto ready = automatic_reception_ready(connection_, state());
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_FALSE(*ready);  // no key held yet

  hold_model_key();
  for (std::string_view provider : {"deepseek", "openai_compatible"}) {
    set_provider(provider);
    // Comparing with a whole Result also catches a failed read, which is neither true nor false.
    EXPECT_EQ(automatic_reception_ready(connection_, state()), Result<bool>(true)) << provider;
  }
  set_provider("ollama");
  // The key is still held here, so the refusal comes from the provider alone.
  EXPECT_EQ(automatic_reception_ready(connection_, state()), Result<bool>(false));
}

TEST_F(ReceptionJobsTest, WithoutTheUsersOwnKeyTheCycleStopsRunningRealStoresOnly) {
  set_provider("deepseek");
  int cycles = 0;
  int every_passes = 0;
  // Both counters are captured by reference and checked right after the call, so the passes must
  // have finished when the task returns.
  run_background_cycle_task(state(), [&](db::DbConnection&) { ++cycles; },
                            [&](db::DbConnection&) { ++every_passes; });

  EXPECT_EQ(cycles, 0);
  // What needs no key (ending the browsers of stores removed elsewhere) still runs.
  EXPECT_EQ(every_passes, 1);
  // 'real-on' goes from 1:RUNNING_READ_ONLY:ok:0 to 0:BLOCKED with the key message and a fresh
  // heartbeat. 'real-off' keeps "idle": a store that is already stopped is not told about the key.
  EXPECT_EQ(stores(), (std::vector<std::string>{"demo-on:1:RUNNING_READ_ONLY:demo:0", "real-off:0:STOPPED:idle:0",
                                                "real-on:0:BLOCKED:" + std::string(kModelKeyRequiredMessage) + ":1"}));
}

TEST_F(ReceptionJobsTest, WithTheKeyTheCycleRunsOnItsOwnConnectionAndStopsNothing) {
  set_provider("openai_compatible");
  hold_model_key();
  const auto before = stores();
  // One string records both order and count, so a pass run twice would show as well.
  std::string order;
  run_background_cycle_task(
      state(),
      [&](db::DbConnection& connection) {
        order += "cycle;";
        // The handles differ, yet the query below finds the fixture's 'real-on': a second
        // connection to the same data.
        EXPECT_NE(connection.handle(), connection_.handle());
        EXPECT_EQ(db::query_count(connection, "SELECT COUNT(*) FROM stores WHERE id = 'real-on'"),
                  Result<std::int64_t>(1));
      },
      [&](db::DbConnection&) { order += "every pass;"; });
  EXPECT_EQ(order, "every pass;cycle;");
  EXPECT_EQ(stores(), before);
}

TEST_F(ReceptionJobsTest, TheJdPassRunsOnlyWhenReadyAndOtherwiseWritesNothing) {
  set_provider("rules");
  hold_model_key();
  const auto before = stores();
  int passes = 0;
  // The counter runs on across both calls: 0 after the refused one, 1 after the allowed one.
  const SessionPass watch = [&](db::DbConnection&) { ++passes; };

  run_jd_watch_task(state(), watch);
  EXPECT_EQ(passes, 0);
  // Unlike the background cycle, a refused JD pass does not block 'real-on'.
  EXPECT_EQ(stores(), before);

  set_provider("deepseek");
  run_jd_watch_task(state(), watch);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(stores(), before);
}

}  // namespace
}  // namespace lumora::sessions

namespace lumora::sessions {
namespace {

// At the start, only a real running store read by the last run whose account
// this run's account pass reads again (enabled, reconnecting by itself, with
// a login to check) reads as starting; a store whose latest replies went
// unconfirmed keeps saying so, and every other store is left as it is.
TEST_F(ReceptionJobsTest, TheStartMarksOnlyStoresThisRunWillReadAgain) {
  const std::string unconfirmed(conversations::kUnconfirmedSendsHealth);
  // The set-up's stores must go, since the read below has no WHERE and would list them too.
  exec("DELETE FROM stores");
  exec(R"sql(
PRAGMA foreign_keys = OFF;
INSERT INTO stores (id, platform, name, running, integration_kind, runtime_state, health_message, primary_account_id,
                    created_at, updated_at)
VALUES ('send', '美团', 'A', 1, 'REAL', 'RUNNING_SEND', 'ok', 'a-send', 't0', 't0'),
       ('draft', '美团', 'B', 1, 'REAL', 'RUNNING_DRAFT', 'ok', 'a-draft', 't0', 't0'),
       ('unconfirmed', '美团', 'C', 1, 'REAL', 'RUNNING_SEND', ')sql" + unconfirmed + R"sql(', 'a-unconfirmed', 't0', 't0'),
       ('manual', '美团', 'D', 1, 'REAL', 'RUNNING_SEND', 'ok', 'a-manual', 't0', 't0'),
       ('disabled', '美团', 'E', 1, 'REAL', 'RUNNING_SEND', 'ok', 'a-disabled', 't0', 't0'),
       ('orphan', '美团', 'F', 1, 'REAL', 'RUNNING_SEND', 'ok', NULL, 't0', 't0'),
       ('off', '美团', 'G', 0, 'REAL', 'STOPPED', 'idle', 'a-off', 't0', 't0'),
       ('blocked', '美团', 'H', 1, 'REAL', 'BLOCKED', 'login', 'a-blocked', 't0', 't0'),
       ('demo', '美团', 'I', 1, 'DEMO', 'RUNNING_DEMO', 'demo', 'a-demo', 't0', 't0'),
       ('logged-out', '美团', 'J', 1, 'REAL', 'RUNNING_SEND', 'ok', 'a-logged-out', 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, auto_reconnect, enabled,
                               login_status, verification_state, created_at, updated_at)
SELECT primary_account_id, id, platform, name, 'p-' || id,
       CASE WHEN id = 'manual' THEN 0 ELSE 1 END, CASE WHEN id = 'disabled' THEN 0 ELSE 1 END,
       CASE WHEN id = 'logged-out' THEN 'LOGGED_OUT' ELSE 'LOGGED_IN' END,
       CASE WHEN id = 'logged-out' THEN 'UNVERIFIED' ELSE 'VERIFIED' END, 't0', 't0'
FROM stores WHERE primary_account_id IS NOT NULL;
PRAGMA foreign_keys = ON;
)sql");

  // The three are 'send', 'draft' and 'unconfirmed'.
  EXPECT_EQ(mark_stores_rechecking_after_start(connection_, "t1"), Result<std::int64_t>(3));
  // The names A to J follow the insert order, so the expected list reads like the INSERT above.
  auto read = db::query_rows(connection_,
                             "SELECT id || ':' || runtime_state || ':' || health_message || ':' || updated_at "
                             "FROM stores ORDER BY name",
                             db::text_column0);
  ASSERT_TRUE(read) << read.error();
  const std::string rechecking(kRecheckingAfterStartHealth);
  // A marked row carries t1 and an untouched one keeps t0. 'unconfirmed' changes its state and
  // time but not its health message.
  EXPECT_EQ(*read, (std::vector<std::string>{
                       "send:STARTING:" + rechecking + ":t1",
                       "draft:STARTING:" + rechecking + ":t1",
                       "unconfirmed:STARTING:" + unconfirmed + ":t1",
                       "manual:RUNNING_SEND:ok:t0",
                       "disabled:RUNNING_SEND:ok:t0",
                       "orphan:RUNNING_SEND:ok:t0",
                       "off:STOPPED:idle:t0",
                       "blocked:BLOCKED:login:t0",
                       "demo:RUNNING_DEMO:demo:t0",
                       "logged-out:RUNNING_SEND:ok:t0",
                   }));
}

}  // namespace
}  // namespace lumora::sessions
