// The first data of a database and the repairs every start repeats: the
// settings row, the seed markers, the two paths of the seed (new file and
// file with data), the binding of real stores to their own accounts, and the
// replacement of retired media model ids.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/connection.h"
#include "db/data_steps.h"
#include "db/init_database.h"
#include "db/schema/core_tables.h"
#include "db/seed/default_prompt_texts.h"
#include "db/seed/media_model_defaults.h"
#include "db/seed/seed_database.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"
#include "db/disk_error_texts.h"

namespace lumora::db {
namespace {

using Strings = std::vector<std::string>;

// The repair test compares stored timestamps with this text character by character, so it must
// keep the form the code writes: UTC, three decimals and a "Z". It must also parse, because the
// fixture dereferences the parse result directly.
constexpr std::string_view kFirstStart = "2025-03-04T05:06:07.089Z";
constexpr std::string_view kRepairedHealth = "主账号绑定已修复，需重新核验后启动";

using testing::column0;
using testing::dump_rows;
using testing::exec;

std::string text_of(DbConnection& connection, const std::string& sql) {
  auto value = query_single_row(connection, sql, {}, text_column0);
  EXPECT_TRUE(value.has_value()) << sql << ": " << (value ? "" : db_error_text(value.error()));
  return value.value_or("<none>");
}

// A COUNT(*) cannot be -1, so after a failed query the caller's comparison with an expected count
// fails as well instead of passing by accident.
std::int64_t count_of(DbConnection& connection, const std::string& sql) {
  auto value = query_count(connection, sql);
  EXPECT_TRUE(value.has_value()) << sql << ": " << (value ? "" : value.error());
  return value.value_or(-1);
}

// Every row of every table except the audit trail, which only grows.
std::string dump_all_tables(DbConnection& connection) {
  std::string out;
  // Names come from the schema itself, so a table added later joins the comparison without a
  // change here. The snapshot_revisions counters are in the dump too: a step that rewrites a row
  // and so moves a counter shows up even when the row's values end the same.
  const Strings names = column0(connection,
                                "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                "name NOT LIKE 'sqlite_%' AND name <> 'audit_events' ORDER BY name");
  // Sorting by rowid gives two dumps of one database the same row order, so plain string equality
  // is enough. A table declared WITHOUT ROWID would make this query fail.
  for (const auto& name : names) out += "# " + name + "\n" + dump_rows(connection, "SELECT * FROM " + name + " ORDER BY rowid");
  return out;
}

// Each test starts from a new file that has the schema but no settings row. A test can therefore
// insert its own rows before the first step runs, and by that choose the path the seed takes.
class SeedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside the helper ends just the helper. The macro turns it into a return
    // from SetUp, and GoogleTest then skips the test body, so no test works on a connection that
    // did not open.
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(dir_ / "kestrelon.sqlite3", connection_));
  }

  // Runs the whole series of steps a start performs, whereas seed() below calls seed_database
  // alone. A failed assertion leaves this helper but not the test that called it.
  void run_steps() {
    auto ran = run_data_steps(connection_);
    ASSERT_TRUE(ran.has_value()) << ran.error();
  }

  void seed() {
    auto seeded = seed_database(connection_);
    ASSERT_TRUE(seeded.has_value()) << seeded.error();
  }

  // The key is pasted into the SQL text, so pass plain literals without a quote character.
  std::string meta(std::string_view key) {
    return text_of(connection_, "SELECT value FROM meta WHERE key = '" + std::string(key) + "'");
  }

  // The declaration order matters. Members are destroyed from last to first, so the connection
  // goes before the directory that holds its file, and the clock override ends before the clock it
  // was given.
  testing::TempDir dir_;
  FixedClock clock_{*parse_rfc3339(kFirstStart)};
  ScopedClockOverride clock_override_{clock_};
  DbConnection connection_;
};

TEST_F(SeedDatabaseTest, NewDatabaseGetsTheSettingsRowMarkersAndPolicies) {
  run_steps();

  // Named columns in creation order, then the values a first start writes.
  const std::string expected =
      "i:1|t:draft|r:0.820000|i:1200|i:3|i:0|t:23:00|t:08:00|t:rules|"
      "t:http://127.0.0.1:11434/v1|t:qwen2.5:7b|i:0|t:" + std::string(kDefaultMediaBaseUrl) +
      "|t:Qwen/Qwen3-VL-30B-A3B-Instruct|t:Kwai-Kolors/Kolors|i:1|"
      "t:退款,投诉,改地址,发票,赔偿,药品剂量,诊断|i:1|t:人工,退款|r:0.820000|r:0.350000|"
      "t:这个我这边暂时没法确认，不想给您说错了。|i:3|t:未测试|NULL|\n";
  // dump_rows puts the storage type before each value: i for integer, r for real with six
  // decimals, t for text, and a bare NULL. So 0.82 reads r:0.820000, and a number stored as text
  // would fail here although it prints alike.
  EXPECT_EQ(dump_rows(connection_,
                      "SELECT id, default_mode, confidence_threshold, reply_delay_ms, max_auto_replies, "
                      "quiet_hours_enabled, quiet_hours_start, quiet_hours_end, ai_provider, ai_base_url, "
                      "ai_model, gateway_enabled, media_base_url, vision_model, image_model, redact_logs, "
                      "risk_keywords, sensitive_alert_enabled, sensitive_alert_keywords, "
                      "auto_reply_threshold, draft_threshold, fallback_reply, max_context_items, "
                      "last_provider_status, last_provider_test_at FROM settings"),
            expected);
  EXPECT_EQ(text_of(connection_, "SELECT system_prompt FROM settings"), kDefaultSystemPrompt);

  // The repair path must end at the same two seed versions, as
  // ExistingFilesAreRepairedAndMarkedCurrent checks. Raising a version means changing both tests.
  EXPECT_EQ(meta("seed_version"), "4");
  EXPECT_EQ(meta("business_seed_version"), "3");
  EXPECT_EQ(meta("demo_cleanup_version"), "1");
  // Without a store the counter starts at 0. LaterStartsChangeNothing sees it become 1 once store
  // '001' exists.
  EXPECT_EQ(meta("store_id_sequence_v1"), "0");
  EXPECT_EQ(count_of(connection_, "SELECT COUNT(*) FROM approval_policies"), 3);
  EXPECT_EQ(count_of(connection_, "SELECT COUNT(*) FROM platform_accounts"), 0);
  EXPECT_EQ(count_of(connection_, "SELECT COUNT(*) FROM ai_provider_profiles"), 3);
}

TEST_F(SeedDatabaseTest, LaterStartsChangeNothing) {
  run_steps();
  const std::string after_first = dump_all_tables(connection_);
  // Moving the clock makes a needless rewrite visible: a step that stamped a row again would write
  // a time 30 hours later, and the dumps would differ.
  clock_.advance(std::chrono::hours(30));
  run_steps();
  EXPECT_EQ(dump_all_tables(connection_), after_first);

  // A file with a store: the start after it was added catches up (counter,
  // shared knowledge); the starts after that find nothing to do.
  exec(connection_,
       "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
       "('001', '美团', 'A', 't', 't');"
       "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) "
       "VALUES ('acc-1', '001', '美团', 'a', 'p-1', 't', 't');"
       "UPDATE stores SET primary_account_id = 'acc-1' WHERE id = '001';");
  // The store already names an account of its own, so the reconciliation has nothing to block
  // here. Because this start does change rows, the reference dump is taken after it and not
  // before.
  run_steps();
  EXPECT_EQ(meta("store_id_sequence_v1"), "1");
  const std::string with_store = dump_all_tables(connection_);
  clock_.advance(std::chrono::hours(30));
  run_steps();
  EXPECT_EQ(dump_all_tables(connection_), with_store);
}

TEST_F(SeedDatabaseTest, AnExistingSettingsRowKeepsTheUsersValues) {
  exec(connection_,
       "INSERT INTO settings (id, default_mode, confidence_threshold, reply_delay_ms, ai_provider, "
       "ai_model, system_prompt, fallback_reply, max_context_items) "
       "VALUES (1, 'auto', 0.5, 0, 'deepseek', 'deepseek-chat', '我的提示词', '我的兜底', 7)");
  // The dump also holds the columns the INSERT leaves out, at their schema defaults, so a step
  // that filled one of them in would fail too. The reply delay of 0 is a value the user chose and
  // must not be taken for unset and turned into 1200.
  const std::string before = dump_rows(connection_, "SELECT * FROM settings");

  run_steps();
  clock_.advance(std::chrono::hours(1));
  run_steps();

  EXPECT_EQ(dump_rows(connection_, "SELECT * FROM settings"), before);
}

// A file that holds data, or one seeded before, takes the repair path at every
// start, whatever its seed version says.
TEST_F(SeedDatabaseTest, ExistingFilesAreRepairedAndMarkedCurrent) {
  struct Case {
    std::string name;
    std::string setup;
    std::string expected_accounts;
  };
  // In the first case NOT_CONFIGURED is rewritten to NOT_INSTALLED while READY stays. The second
  // holds nothing but its two markers, so the old version number is all that tells it from a new
  // file.
  const std::vector<Case> cases = {
      {"stores without seed_version",
       "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('001', 'jd', 'A', 't', 't');"
       "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, adapter_state, "
       "created_at, updated_at) VALUES ('acc-1', '001', 'jd', 'a', 'p-1', 'NOT_CONFIGURED', 't', 't'),"
       "('acc-2', '001', 'jd', 'b', 'p-2', 'READY', 't', 't');"
       "UPDATE stores SET primary_account_id = 'acc-1';",
       "t:acc-1|t:NOT_INSTALLED|\nt:acc-2|t:READY|\n"},
      {"no data but seed_version 3",
       "INSERT INTO meta (key, value) VALUES ('seed_version', '3'), ('business_seed_version', '2');", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a file of its own, since the markers left by one would change the path of
    // the next. That is why seed(), which works on the fixture's connection, is not used in this
    // loop.
    testing::TempDir dir;
    DbConnection connection;
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(dir / "old.sqlite3", connection));
    exec(connection, c.setup);

    auto seeded = seed_database(connection);
    ASSERT_TRUE(seeded.has_value()) << seeded.error();

    EXPECT_EQ(text_of(connection, "SELECT value FROM meta WHERE key = 'seed_version'"), "4");
    EXPECT_EQ(text_of(connection, "SELECT value FROM meta WHERE key = 'business_seed_version'"), "3");
    EXPECT_EQ(dump_rows(connection, "SELECT id, adapter_state FROM platform_accounts ORDER BY id"),
              c.expected_accounts);
    EXPECT_EQ(count_of(connection, "SELECT COUNT(*) FROM settings"), 1);
    EXPECT_EQ(count_of(connection, "SELECT COUNT(*) FROM approval_policies"), 3);
  }
}

// Stores 1 and 3 need repair, 2 is sound and 4 is not a real store.
constexpr std::string_view kMixedStores = R"sql(
INSERT INTO stores (id, platform, name, running, runtime_state, health_message, integration_kind,
                    created_at, updated_at) VALUES
  ('1', 'jd', 'one', 1, 'RUNNING', 'ok', 'REAL', 't0', 't0'),
  ('2', 'jd', 'two', 1, 'RUNNING', 'ok', 'REAL', 't0', 't0'),
  ('3', '美团', 'three', 0, 'STOPPED', 'ok', 'REAL', 't0', 't0'),
  ('4', 'jd', 'four', 0, 'STOPPED', 'ok', 'DEMO', 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) VALUES
  ('acc-b', '2', 'jd', 'b', 'p-b', 't0', 't0'),
  ('acc-z', '1', 'jd', 'z', 'p-z', 't0', 't0'),
  ('acc-c', '1', 'jd', 'c', 'p-c', 't0', 't0');
UPDATE stores SET primary_account_id = 'acc-b' WHERE id IN ('1', '2');
)sql";

constexpr std::string_view kStoreColumns =
    "SELECT id, running, runtime_state, primary_account_id, runtime_updated_at, updated_at, "
    "health_message FROM stores ORDER BY id";

TEST_F(SeedDatabaseTest, RealStoresAreBoundToAnAccountOfTheirOwnAndBlocked) {
  // Store 1 names acc-b, which belongs to store 2, and store 3 has no account at all. acc-z is
  // inserted before acc-c, so choosing acc-c for store 1 shows that the id decides and not the
  // insertion order.
  exec(connection_, kMixedStores);
  const std::string now(kFirstStart);

  ASSERT_TRUE(reconcile_real_integrations(connection_).has_value());

  // Builds the part of a repaired row that follows its id. Store 3 was already stopped, yet it
  // becomes BLOCKED like the running store 1: the repair writes the same state whatever the store
  // was doing.
  auto repaired = [&](const std::string& account) {
    return "i:0|t:BLOCKED|t:" + account + "|t:" + now + "|t:" + now + "|t:" + std::string(kRepairedHealth) + "|\n";
  };
  // Store 1 gets its own account with the smallest id, store 3 a new one.
  EXPECT_EQ(dump_rows(connection_, std::string(kStoreColumns)),
            "t:1|" + repaired("acc-c") +
                "t:2|i:1|t:RUNNING|t:acc-b|NULL|t:t0|t:ok|\n"
                "t:3|" + repaired("account-unverified-3") +
                "t:4|i:0|t:STOPPED|NULL|NULL|t:t0|t:ok|\n");
  // The account id and both profile fields are derived from the store id, so store 3 gives
  // account-unverified-3 and profile-unverified-3. The platform is copied from the store. Because
  // the names are predictable, the next test can provoke a collision.
  EXPECT_EQ(dump_rows(connection_,
                      "SELECT id, store_id, platform, account_label, account_ref, profile_id, profile_name, "
                      "profile_path, login_status, status_message, last_heartbeat, auto_reconnect, "
                      "adapter_stage, enabled, verification_state, adapter_state, created_at, updated_at "
                      "FROM platform_accounts WHERE store_id = '3'"),
            "t:account-unverified-3|t:3|t:美团|t:Unverified account|t:|t:profile-unverified-3|"
            "t:profile-unverified-3|t:|t:LOGGED_OUT|t:Awaiting verification|t:" + now +
                "|i:1|t:mock|i:1|t:UNVERIFIED|t:NOT_INSTALLED|t:" + now + "|t:" + now + "|\n");

  // Once bound, a later start finds nothing to repair.
  const std::string after_first = dump_all_tables(connection_);
  clock_.advance(std::chrono::hours(2));
  ASSERT_TRUE(reconcile_real_integrations(connection_).has_value());
  EXPECT_EQ(dump_all_tables(connection_), after_first);
}

TEST_F(SeedDatabaseTest, AFailedReconciliationChangesNoStore) {
  exec(connection_, kMixedStores);
  // Store 5 needs an account whose profile id is already taken.
  exec(connection_,
       "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('5', 'jd', 'five', 't0', 't0');"
       "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) "
       "VALUES ('acc-x', '2', 'jd', 'x', 'profile-unverified-5', 't0', 't0');");
  const std::string before = dump_all_tables(connection_);

  // The account for store 5 would need profile-unverified-5, which acc-x holds, so its insert
  // fails. Stores 1 and 3 need repair in the same run, so an unchanged dump shows that the run is
  // all or nothing, in whatever order the stores are visited.
  auto reconciled = reconcile_real_integrations(connection_);

  ASSERT_FALSE(reconciled.has_value());
  EXPECT_EQ(reconciled.error(),
            "failed to create deterministic unverified account: " + std::string(db::kDuplicateRowText));
  EXPECT_EQ(dump_all_tables(connection_), before);
}

TEST_F(SeedDatabaseTest, RetiredMediaModelsOfTheDefaultServiceAreReplaced) {
  const std::string service(kDefaultMediaBaseUrl);
  struct Case {
    std::string media_base_url;
    std::string image_model;
    std::string vision_model;
    std::string expected_image;
    std::string expected_vision;
  };
  // In the second case the address and the image id match although their case and outer spaces
  // differ. The third case shows the stricter rule for vision ids: one leading space is enough to
  // keep the stored value.
  const std::vector<Case> cases = {
      {service, "black-forest-labs/FLUX.1-schnell", "gpt-4.1-mini", "Kwai-Kolors/Kolors",
       "Qwen/Qwen3-VL-30B-A3B-Instruct"},
      {"  " + ascii_upper(service) + " ", " BLACK-FOREST-LABS/flux.1-schnell  ",
       "Qwen/Qwen2.5-VL-72B-Instruct", "Kwai-Kolors/Kolors", "Qwen/Qwen3-VL-30B-A3B-Instruct"},
      // Vision ids are compared exactly as stored.
      {service, "my-image", " gpt-4.1-mini", "my-image", " gpt-4.1-mini"},
      {service, "black-forest-labs/FLUX.1-dev", "GPT-4.1-mini", "black-forest-labs/FLUX.1-dev",
       "GPT-4.1-mini"},
      // Another service keeps its own ids.
      {"https://media.example.test/v1", "black-forest-labs/FLUX.1-schnell", "gpt-4.1-mini",
       "black-forest-labs/FLUX.1-schnell", "gpt-4.1-mini"},
  };
  // Creates the settings row that the UPDATE in the loop changes. Without it the UPDATE would
  // succeed on no row and the dump would stay blank.
  seed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media_base_url + " / " + c.image_model + " / " + c.vision_model);
    auto set = execute_sql(connection_,
                           "UPDATE settings SET media_base_url = ?1, image_model = ?2, vision_model = ?3",
                           {c.media_base_url, c.image_model, c.vision_model});
    ASSERT_TRUE(set.has_value());

    // The second run meets ids that were already replaced and has to leave them alone. The address
    // is expected back exactly as typed, spaces and capitals included, so it is normalised for the
    // comparison but not in the row.
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(migrate_media_model_defaults(connection_).has_value());
      EXPECT_EQ(dump_rows(connection_, "SELECT media_base_url, image_model, vision_model FROM settings"),
                "t:" + c.media_base_url + "|t:" + c.expected_image + "|t:" + c.expected_vision + "|\n");
    }
  }
}

}  // namespace
}  // namespace lumora::db
