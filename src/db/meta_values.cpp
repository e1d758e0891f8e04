/*
 * Each operation runs one fixed statement on the caller's connection, with the key and any value
 * bound as parameters, never spliced into the SQL.
 */
#include "db/meta_values.h"

#include "db/execute.h"
#include "db/row_readers.h"

namespace lumora::db {
namespace {

constexpr std::string_view kReadSql = "SELECT value FROM meta WHERE key = ?1";
// A single upsert needs no read first: with "a" stored, writing "b" updates that same row. ON
// CONFLICT(key) needs a unique constraint on key.
constexpr std::string_view kWriteSql =
    "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kDeleteSql = "DELETE FROM meta WHERE key = ?1";

}  // namespace

Result<std::optional<std::string>> read_meta_text(DbConnection& connection, std::string_view key) {
  return query_optional_row(connection, kReadSql, {SqlValue(key)}, [](const Row& row) { return row.column_text(0); });
}

Status write_meta_text(DbConnection& connection, std::string_view key, std::string_view value) {
  return execute(connection, kWriteSql, {SqlValue(key), SqlValue(value)});
}

Status delete_meta_key(DbConnection& connection, std::string_view key) {
  return execute(connection, kDeleteSql, {SqlValue(key)});
}

}  // namespace lumora::db
