#include "support/schema_database.h"

#include <gtest/gtest.h>

#include "db/init_database.h"

namespace lumora::testing {

SchemaDatabase::SchemaDatabase() {
  auto opened = db::open_database(dir_ / "lumora-test.sqlite3");
  EXPECT_TRUE(opened.has_value()) << opened.error();
  if (!opened) return;
  connection_ = std::move(*opened);
  auto schema = db::init_schema(connection_);
  EXPECT_TRUE(schema.has_value()) << schema.error();
}

void SchemaDatabase::exec(std::string_view sql) {
  auto ran = db::run_sql_batch(connection_, sql);
  ASSERT_TRUE(ran.has_value()) << db::db_error_text(ran.error()) << "\n" << sql;
}

}  // namespace lumora::testing
