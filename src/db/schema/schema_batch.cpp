/*
 * Runs schema SQL and passes a database failure on as plain error text. The conditional forms read
 * first and write only if needed.
 */
#include "db/schema/schema_batch.h"

#include "db/read_only_pass.h"

namespace lumora::db {

Status run_schema_batch(DbConnection& connection, std::string_view sql) {
  auto ran = run_sql_batch(connection, sql);
  if (!ran) return fail(db_error_text(ran.error()));
  return {};
}

Status run_schema_batch_when(DbConnection& connection, std::string_view check, std::string_view sql) {
  auto needed = query_single_row(connection, check, {}, int_column0);
  if (!needed) return fail(db_error_text(needed.error()));
  // Not needed counts as success, so callers cannot tell a skipped batch from one that ran.
  if (*needed == 0) return {};
  return run_schema_batch(connection, sql);
}

Status write_step_marker(DbConnection& connection, std::string_view key) {
  // OR IGNORE covers a key that appears between the question and the insert.
  auto written = execute_when(connection, "SELECT NOT EXISTS (SELECT 1 FROM meta WHERE key = ?1)",
                              "INSERT OR IGNORE INTO meta (key, value) VALUES (?1, 'applied')", {SqlValue(key)});
  if (!written) return fail(db_error_text(written.error()));
  return {};
}

}  // namespace lumora::db
