#include "sessions/reception_jobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/row_list.h"
#include "support/opened_home.h"

namespace lumora::sessions {
namespace {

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
    EXPECT_EQ(automatic_reception_ready(c.provider, c.key_held), c.ready)
        << static_cast<int>(c.provider) << " key " << c.key_held;
  }
}

class ReceptionJobsTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    app::OpenedHomeTest::SetUp();
    exec(R"sql(
INSERT INTO stores (id, platform, name, running, integration_kind, runtime_state, health_message, created_at, updated_at)
VALUES ('real-on', '美团', 'A', 1, 'REAL', 'RUNNING_READ_ONLY', 'ok', 't0', 't0'),
       ('real-off', '美团', 'B', 0, 'REAL', 'STOPPED', 'idle', 't0', 't0'),
       ('demo-on', '美团', 'C', 1, 'DEMO', 'RUNNING_READ_ONLY', 'demo', 't0', 't0');
)sql");
  }

  void set_provider(std::string_view provider) {
    exec("UPDATE settings SET ai_provider = '" + std::string(provider) + "' WHERE id = 1");
  }
  void hold_model_key() {
    auto changed = command::apply_key_change(state(), command::ApiKeyKind::kModel, command::KeyChange{.new_key = "sk-own"});
    ASSERT_TRUE(changed) << changed.error();
  }

  // id:running:runtime_state:health_message:heartbeat-set of each test store.
  std::vector<std::string> stores() {
    std::vector<std::string> rows;
    auto read = db::query_rows(connection_,
                               "SELECT id || ':' || running || ':' || runtime_state || ':' || health_message || ':' "
                               "|| (last_heartbeat <> '' AND runtime_updated_at = updated_at) FROM stores "
                               "WHERE id IN ('real-on', 'real-off', 'demo-on') ORDER BY id",
                               db::text_column0);
    EXPECT_TRUE(read) << read.error();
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
    EXPECT_EQ(automatic_reception_ready(connection_, state()), Result<bool>(true)) << provider;
  }
  set_provider("ollama");
  EXPECT_EQ(automatic_reception_ready(connection_, state()), Result<bool>(false));
}

TEST_F(ReceptionJobsTest, WithoutTheUsersOwnKeyTheCycleStopsRunningRealStoresOnly) {
  set_provider("deepseek");
  int cycles = 0;
  int every_passes = 0;
  run_background_cycle_task(state(), [&](db::DbConnection&) { ++cycles; },
                            [&](db::DbConnection&) { ++every_passes; });

  EXPECT_EQ(cycles, 0);
  // What needs no key (ending the browsers of stores removed elsewhere) still runs.
  EXPECT_EQ(every_passes, 1);
  EXPECT_EQ(stores(), (std::vector<std::string>{"demo-on:1:RUNNING_READ_ONLY:demo:0", "real-off:0:STOPPED:idle:0",
                                                "real-on:0:BLOCKED:" + std::string(kModelKeyRequiredMessage) + ":1"}));
}

TEST_F(ReceptionJobsTest, WithTheKeyTheCycleRunsOnItsOwnConnectionAndStopsNothing) {
  set_provider("openai_compatible");
  hold_model_key();
  const auto before = stores();
  std::string order;
  run_background_cycle_task(
      state(),
      [&](db::DbConnection& connection) {
        order += "cycle;";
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
  const SessionPass watch = [&](db::DbConnection&) { ++passes; };

  run_jd_watch_task(state(), watch);
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(stores(), before);

  set_provider("deepseek");
  run_jd_watch_task(state(), watch);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(stores(), before);
}

}  // namespace
}  // namespace lumora::sessions
