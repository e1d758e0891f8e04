/*
 * Adds columns that existing tables lack, judging by the live schema instead of a recorded
 * version, so a second run finds them present and changes nothing. The names come from SQLite's
 * table_info, and ALTER TABLE runs only for a column not among them.
 */
#include "db/column_migration.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "common/text.h"

namespace lumora::db {
namespace {

bool is_plain_identifier(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

// SQLite gives no rows for a table that does not exist, so the result is then an empty list and
// not an error.
Result<std::vector<std::string>> table_column_names(DbConnection& connection,
                                                    std::string_view table) {
  // PRAGMA arguments cannot be bound; the name is checked to be a bare
  // identifier before it goes into the text.
  if (!is_plain_identifier(table)) return fail(fmt::format("invalid table name: {}", table));
  auto statement = prepare_statement(connection, fmt::format("PRAGMA table_info({})", table));
  if (!statement) return fail(db_error_text(statement.error()));
  std::vector<std::string> names;
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return fail(db_error_text(stepped.error()));
    if (!*stepped) break;
    // Column 1 of table_info is the column's name; column 0 is its position.
    auto name = statement->column_text(1);
    if (!name) return fail(db_error_text(name.error()));
    names.push_back(std::move(*name));
  }
  return names;
}

// The definition must itself begin with the column's name, as `column` serves only the check. On a
// missing table the check finds nothing and the ALTER's error is returned.
Status add_missing_column(DbConnection& connection, std::string_view table,
                          std::string_view column, std::string_view definition) {
  auto names = LUMORA_TRY(table_column_names(connection, table));
  // SQLite treats names differing only in ASCII case as one column, so an exact comparison would
  // try to add a duplicate and fail.
  const bool present = std::ranges::any_of(
      names, [&](const std::string& name) { return equals_ignoring_ascii_case(name, column); });
  if (present) return {};
  auto added = run_sql_batch(connection, fmt::format("ALTER TABLE {} ADD COLUMN {}", table, definition));
  if (!added) return fail(db_error_text(added.error()));
  return {};
}

// Stops at the first failure; a later run skips the columns already added.
Status add_missing_columns(DbConnection& connection, std::span<const ColumnAddition> additions) {
  for (const ColumnAddition& addition : additions) {
    LUMORA_TRY(add_missing_column(connection, addition.table, addition.column, addition.definition));
  }
  return {};
}

// Unlike the column check, this match is case-sensitive, and a view of that name does not count.
Result<bool> table_exists(DbConnection& connection, std::string_view table) {
  const SqlValue params[] = {SqlValue(table)};
  auto found = query_single_row(connection,
                                "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                std::span<const SqlValue>(params), int_column0);
  if (found) return true;
  if (found.error().is_no_rows()) return false;
  return fail(db_error_text(found.error()));
}

}  // namespace lumora::db
