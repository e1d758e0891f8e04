// Test-side readers and writers for real database files: opening a file (with
// or without the full schema), running SQL that must succeed, and reading
// rows back as plain text that assertions can compare. A failure fails the
// calling test with SQLite's own text and the SQL.
//
// Thread-safety: as the connection passed in; meant for one test thread.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace lumora::testing {

// Opens (creating) the database file at `path`; a failure fails the test and
// gives a closed connection.
db::DbConnection open_file(const std::filesystem::path& path);

// Opens (creating) the database file at `path` into `connection` and runs the
// schema steps. A failure is fatal to this call; wrap it in
// ASSERT_NO_FATAL_FAILURE to stop the test there.
void open_schema_database(const std::filesystem::path& path, db::DbConnection& connection);

// Runs every statement of `sql`; a failure is fatal to this call.
void exec(db::DbConnection& connection, std::string_view sql);

// Runs the single statement `sql` with `params` bound; a failure is fatal to
// this call.
void exec_statement(db::DbConnection& connection, std::string_view sql,
                    std::span<const db::SqlValue> params);
inline void exec_statement(db::DbConnection& connection, std::string_view sql,
                           std::initializer_list<db::SqlValue> params = {}) {
  exec_statement(connection, sql, std::span<const db::SqlValue>(params.begin(), params.size()));
}

// Column 0 of every row, each value as text ("NULL" for NULL, integers in
// decimal, "?" for any other type).
std::vector<std::string> column0(db::DbConnection& connection, std::string_view sql);

// Every value of every row, one line per row, each value followed by '|' and
// marked with its type ("i:", "r:", "t:"; NULL as "NULL") so that 1, 1.0 and
// '1' differ.
std::string dump_rows(db::DbConnection& connection, std::string_view sql);

// Every row of the query with `params` bound, one line per row, the values
// joined by '|' (NULL as "NULL", integers in decimal, text as it stands, "?"
// for any other type).
std::string dump_joined_rows(db::DbConnection& connection, std::string_view sql,
                             std::initializer_list<db::SqlValue> params = {});

}  // namespace lumora::testing
