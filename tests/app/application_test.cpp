#include <gtest/gtest.h>

#include <filesystem>

#include "app/application.h"
#include "db/connection.h"
#include "db/recovery/recovery_copy.h"
#include "db/secret_files.h"
#include "platform/user_secret.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

TEST(Application, DeletedDataComesBackFromTheRecoveryCopy) {
  testing::TempDir home;
  auto paths = *platform::resolve_app_paths_for_home(home.path());
  {
    auto opened = open_application(paths);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(save_media_api_key(*opened->state, "media-key-value"));
    auto connection = db::open_database(paths.database_path);
    ASSERT_TRUE(db::run_sql_batch(*connection,
                                  "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
                                  "('001', '美团', '一号店', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
    ASSERT_TRUE(db::write_recovery_copy(opened->state->recovery_copy_writers(), paths.database_path,
                                        paths.local_data_dir, paths.recovery_dir));
  }
  std::filesystem::remove_all(paths.data_dir);

  auto reopened = open_application(paths);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE(reopened->restored);
  EXPECT_EQ(*media_api_key(*reopened->state), std::optional<std::string>("media-key-value"));
  auto connection = db::open_database(paths.database_path);
  EXPECT_EQ(*db::query_count(*connection, "SELECT COUNT(*) FROM stores WHERE id = '001'"), 1);
  EXPECT_EQ(*db::query_count(*connection,
                             "SELECT COUNT(*) FROM audit_events WHERE action = 'runtime.recovery_restored' AND "
                             "detail_json = '{\"source\":\"external_local_recovery\"}'"),
            1);

  // A live database is never replaced by the copy.
  ASSERT_TRUE(db::run_sql_batch(*connection, "DELETE FROM stores"));
  auto third = open_application(paths);
  ASSERT_TRUE(third) << third.error();
  EXPECT_FALSE(third->restored);
  EXPECT_EQ(*db::query_count(*connection, "SELECT COUNT(*) FROM stores"), 0);
}

// A zero-length database (a crash or a full disk) is renamed aside, never
// deleted: the copy comes back when there is one, otherwise a new database
// starts; either way the audit log says what happened.
TEST(Application, ZeroLengthDatabaseIsMovedAsideAndAudited) {
  for (bool with_copy : {true, false}) {
    SCOPED_TRACE(with_copy);
    testing::TempDir home;
    auto paths = *platform::resolve_app_paths_for_home(home.path());
    {
      auto opened = open_application(paths);
      ASSERT_TRUE(opened) << opened.error();
      auto connection = db::open_database(paths.database_path);
      ASSERT_TRUE(db::run_sql_batch(*connection,
                                    "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
                                    "('001', '美团', '一号店', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
      if (with_copy) {
        ASSERT_TRUE(db::write_recovery_copy(opened->state->recovery_copy_writers(), paths.database_path,
                                        paths.local_data_dir, paths.recovery_dir));
      }
    }
    std::filesystem::resize_file(paths.database_path, 0);

    auto reopened = open_application(paths);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(reopened->restored, with_copy);
    const std::string aside = paths.database_path.string() + ".stale";
    ASSERT_TRUE(std::filesystem::exists(aside));
    EXPECT_EQ(std::filesystem::file_size(aside), 0u);
    auto connection = db::open_database(paths.database_path);
    EXPECT_EQ(*db::query_count(*connection, "SELECT COUNT(*) FROM stores WHERE id = '001'"), with_copy ? 1 : 0);
    EXPECT_EQ(*db::query_count(*connection,
                               "SELECT COUNT(*) FROM audit_events WHERE action = 'runtime.recovery_restored'"),
              with_copy ? 1 : 0);
    EXPECT_EQ(*db::query_count(*connection,
                               "SELECT COUNT(*) FROM audit_events WHERE action = 'runtime.recovery_warning' AND "
                               "instr(detail_json, '" + aside + "') > 0"),
              1);
  }
}

}  // namespace
}  // namespace lumora::app
