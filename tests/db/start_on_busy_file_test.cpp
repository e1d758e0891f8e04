// The start's set-up on a file another connection is writing: a current file
// opens at once without the write lock, while a file that lacks something the
// set-up puts back waits for the lock, says so in Chinese when it stays
// taken, and gets what it lacks once the lock is free.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/disk_error_texts.h"
#include "db/init_database.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

using testing::dump_joined_rows;
using testing::exec;
using testing::open_file;

class StartOnBusyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = open_current_database(path_);
    ASSERT_TRUE(created) << created.error();
  }

  // Another writer of the same file (the program beside lumora-invoke)
  // takes the write lock and keeps it.
  DbConnection hold_write_lock() {
    DbConnection writer = open_file(path_);
    exec(writer, "BEGIN IMMEDIATE");
    return writer;
  }

  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "kestrelon.sqlite3";
};

TEST_F(StartOnBusyFileTest, ACurrentFileOpensWhileAnotherWriterHoldsTheLock) {
  DbConnection writer = hold_write_lock();
  auto opened = open_current_database(path_);
  ASSERT_TRUE(opened) << opened.error();
  // The connection the start answers is not left read-only.
  exec(writer, "ROLLBACK");
  exec(*opened, "INSERT INTO meta (key, value) VALUES ('probe', 'written')");
  EXPECT_EQ(dump_joined_rows(*opened, "SELECT value FROM meta WHERE key = 'probe'"), "written\n");
}

TEST_F(StartOnBusyFileTest, AFileThatLacksARowWaitsForTheLockAndChangesNothingUntilItGetsIt) {
  {
    DbConnection damage = open_file(path_);
    exec(damage, "DELETE FROM customer_personas WHERE id = 'friendly'");
  }
  {
    DbConnection writer = hold_write_lock();
    auto refused = open_current_database(path_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kDatabaseBusyText);
    exec(writer, "ROLLBACK");
    EXPECT_EQ(dump_joined_rows(writer, "SELECT COUNT(*) FROM customer_personas WHERE id = 'friendly'"), "0\n");
  }
  auto opened = open_current_database(path_);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(dump_joined_rows(*opened, "SELECT COUNT(*) FROM customer_personas WHERE id = 'friendly'"), "1\n");
}

// Each set-up step that fills in rows still does so when they are missing or
// outdated: asking first must not skip real work.
TEST_F(StartOnBusyFileTest, EveryFillingStepStillPutsBackWhatTheFileLacks) {
  struct Case {
    std::string_view name;
    std::string_view damage;
    std::string_view query;
    std::string_view restored;
  };
  const Case cases[] = {
      {"step marker", "DELETE FROM meta WHERE key = 'product_engine_v3'",
       "SELECT value FROM meta WHERE key = 'product_engine_v3'", "applied\n"},
      {"runtime row", "DELETE FROM runtime_state WHERE id = 'outbox-worker'",
       "SELECT status FROM runtime_state WHERE id = 'outbox-worker'", "ready\n"},
      {"persona", "DELETE FROM customer_personas WHERE id = 'sales'",
       "SELECT COUNT(*) FROM customer_personas WHERE id = 'sales'", "1\n"},
      {"account profile",
       "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('9', 'taobao', 's', 'x', 'x');"
       "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) "
       "VALUES ('a-9', '9', 'taobao', 'a', 'p-9', 'x', 'x')",
       "SELECT account_name FROM account_profiles WHERE id = 'a-9'", "a-9\n"},
      {"change counter", "DELETE FROM snapshot_revisions WHERE name = 'rules.definition'",
       "SELECT revision FROM snapshot_revisions WHERE name = 'rules.definition'", "0\n"},
      {"seed version", "UPDATE meta SET value = '3' WHERE key = 'seed_version'",
       "SELECT value FROM meta WHERE key = 'seed_version'", "4\n"},
      {"store id counter",
       "UPDATE meta SET value = '0' WHERE key = 'store_id_sequence_v1';"
       "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('12', 'taobao', 's', 'x', 'x')",
       "SELECT value FROM meta WHERE key = 'store_id_sequence_v1'", "12\n"},
      {"approval policy", "DELETE FROM approval_policies WHERE id = 'policy-default-high-risk-human'",
       "SELECT priority FROM approval_policies WHERE id = 'policy-default-high-risk-human'", "-100\n"},
      {"built-in provider", "DELETE FROM ai_provider_profiles WHERE id = 'deepseek'",
       "SELECT display_name FROM ai_provider_profiles WHERE id = 'deepseek'", "DeepSeek\n"},
      {"blank prompt", "UPDATE settings SET system_prompt = ''",
       "SELECT length(system_prompt) > 0 FROM settings", "1\n"},
      {"retired image model",
       "UPDATE settings SET image_model = 'black-forest-labs/FLUX.1-schnell'",
       "SELECT image_model FROM settings", "Kwai-Kolors/Kolors\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      DbConnection damage = open_file(path_);
      exec(damage, c.damage);
    }
    auto opened = open_current_database(path_);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(dump_joined_rows(*opened, c.query), c.restored);
  }
}

}  // namespace
}  // namespace lumora::db
