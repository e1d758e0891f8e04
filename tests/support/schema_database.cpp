/*
 * Opens the schema database in the object's own folder and passes SQL to free helpers over that
 * one connection.
 */
#include "support/schema_database.h"

#include "support/db_probe.h"

namespace lumora::testing {

SchemaDatabase::SchemaDatabase() { open_schema_database(dir_ / "lumora-test.sqlite3", connection_); }

void SchemaDatabase::exec(std::string_view sql) { testing::exec(connection_, sql); }

void SchemaDatabase::exec(std::string_view sql, std::span<const db::SqlValue> params) {
  exec_statement(connection_, sql, params);
}

}  // namespace lumora::testing
