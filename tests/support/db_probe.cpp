/*
 * Wraps the database calls so that a failure is reported to the running test together with its
 * cause or its SQL. The writers use fatal assertions, while the readers note a failure and return
 * whatever rows they had collected. All three readers share for_each_row() and differ only in how
 * they turn a row into text.
 */
#include "support/db_probe.h"

#include <gtest/gtest.h>

#include <span>
#include <utility>

#include "db/init_database.h"

namespace lumora::testing {
namespace {

// Steps through every row of the prepared query, calling `visit` on each; a
// failing step fails the test and ends the walk.
template <class Visit>
void for_each_row(db::DbConnection& connection, std::string_view sql,
                  std::span<const db::SqlValue> params, Visit visit) {
  // A query that fails to prepare visits no row, so the caller gets an empty result beside the
  // test failure.
  auto statement = db::prepare_statement(connection, sql);
  EXPECT_TRUE(statement.has_value()) << sql;
  if (!statement) return;
  if (!params.empty()) {
    EXPECT_TRUE(statement->bind(params).has_value()) << sql;
  }
  while (true) {
    auto stepped = statement->step();
    EXPECT_TRUE(stepped.has_value()) << sql;
    // Two outcomes end the walk: an error, already reported above, and a step that succeeded but
    // found no further row.
    if (!stepped || !*stepped) return;
    visit(*statement);
  }
}

// NULL as "NULL", integers in decimal, text as it stands, "?" otherwise.
std::string plain_value(const db::Statement& row, int index) {
  // NULL is tested first, before any typed read. A text value 'NULL' gives the same output, so use
  // dump_rows() where that difference matters.
  if (row.column_is_null(index)) return "NULL";
  if (auto number = row.column_int(index)) return std::to_string(*number);
  if (auto text = row.column_text(index)) return *text;
  return "?";
}

}  // namespace

db::DbConnection open_file(const std::filesystem::path& path) {
  auto connection = db::open_database(path);
  // The message is evaluated only when the expectation fails, so error() is not called on a
  // successful open.
  EXPECT_TRUE(connection.has_value()) << connection.error();
  if (!connection) return {};
  return std::move(*connection);
}

void open_schema_database(const std::filesystem::path& path, db::DbConnection& connection) {
  auto opened = db::open_database(path);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The caller's connection is replaced before the schema steps run, so it stays open on the new
  // file even if they fail.
  connection = std::move(*opened);
  auto schema = db::init_schema(connection);
  ASSERT_TRUE(schema.has_value()) << schema.error();
}

void exec(db::DbConnection& connection, std::string_view sql) {
  auto ran = db::run_sql_batch(connection, sql);
  ASSERT_TRUE(ran.has_value()) << db::db_error_text(ran.error()) << "\n" << sql;
}

void exec_statement(db::DbConnection& connection, std::string_view sql,
                    std::span<const db::SqlValue> params) {
  auto ran = db::execute_sql(connection, sql, params);
  ASSERT_TRUE(ran.has_value()) << db::db_error_text(ran.error()) << "\n" << sql;
}

std::vector<std::string> column0(db::DbConnection& connection, std::string_view sql) {
  std::vector<std::string> values;
  for_each_row(connection, sql, {}, [&](const db::Statement& row) { values.push_back(plain_value(row, 0)); });
  return values;
}

std::string dump_rows(db::DbConnection& connection, std::string_view sql) {
  // The row (1, 1.0, '1', NULL) becomes "i:1|r:1.000000|t:1|NULL|". Reals have six decimals
  // because of std::to_string, so 0.1234567 reads "r:0.123457". A blob adds no mark, only its
  // separator.
  std::string out;
  for_each_row(connection, sql, {}, [&](const db::Statement& row) {
    for (int i = 0; i < row.column_count(); ++i) {
      if (row.column_is_null(i)) {
        out += "NULL";
      } else if (auto number = row.column_int(i)) {
        out += "i:" + std::to_string(*number);
      } else if (auto real = row.column_double(i)) {
        out += "r:" + std::to_string(*real);
      } else if (auto text = row.column_text(i)) {
        out += "t:" + *text;
      }
      out += '|';
    }
    out += '\n';
  });
  return out;
}

std::string dump_joined_rows(db::DbConnection& connection, std::string_view sql,
                             std::initializer_list<db::SqlValue> params) {
  std::string out;
  for_each_row(connection, sql, std::span<const db::SqlValue>(params.begin(), params.size()),
               [&](const db::Statement& row) {
                 for (int i = 0; i < row.column_count(); ++i) {
                   // The separator goes between values, not after the last: (1, NULL, 'a') gives
                   // "1|NULL|a", where dump_rows() would end the line with another '|'.
                   if (i > 0) out += '|';
                   out += plain_value(row, i);
                 }
                 out += '\n';
               });
  return out;
}

}  // namespace lumora::testing
