/*
 * Each call opens its own connection to the home's database and keeps it just for that call.
 */
#include "support/home_database.h"

#include <gtest/gtest.h>

#include "db/connection.h"
#include "support/db_probe.h"

namespace lumora::testing {

std::filesystem::path home_database_path(const std::filesystem::path& home) {
  return home / "data" / "app.lumora.workstation" / "kestrelon.sqlite3";
}

// The assertions return from this function alone; the calling test goes on unless it checks for a
// fatal failure.
void run_home_sql(const std::filesystem::path& home, const std::string& sql) {
  auto connection = db::open_database(home_database_path(home));
  ASSERT_TRUE(connection) << connection.error();
  auto done = db::run_sql_batch(*connection, sql);
  ASSERT_TRUE(done) << db::db_error_text(done.error());
}

std::string home_rows(const std::filesystem::path& home, const std::string& sql) {
  auto connection = db::open_database(home_database_path(home));
  // The error text comes back in place of rows, so a comparison in the test shows why opening
  // failed.
  if (!connection) return connection.error();
  return dump_joined_rows(*connection, sql);
}

}  // namespace lumora::testing
