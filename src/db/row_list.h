// List reads: run one statement and map every row it yields into a record.
//
// The first failing step or row mapping ends the read with the database
// failure's text and drops what was read so far, so a caller never sees a
// partial list. Runs on the caller's connection and shares its one-thread rule.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Prepares `sql`, binds `params` (a count that differs from the statement's
// parameters fails before anything runs), then maps each row with `map`, a
// callable taking `const Row&` and returning DbResult<T>. Returns the records
// in row order, or the text of the first failure.
template <class Map>
auto query_rows(DbConnection& connection, std::string_view sql, std::span<const SqlValue> params,
                Map&& map)
    -> Result<std::vector<typename std::invoke_result_t<Map&, const Row&>::value_type>> {
  using Record = typename std::invoke_result_t<Map&, const Row&>::value_type;
  auto statement = prepare_statement(connection, sql);
  if (!statement) return fail(db_error_text(statement.error()));
  if (auto bound = statement->bind_borrowed(params); !bound) return fail(db_error_text(bound.error()));
  std::vector<Record> records;
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return fail(db_error_text(stepped.error()));
    if (!*stepped) break;
    auto record = map(static_cast<const Row&>(*statement));
    if (!record) return fail(db_error_text(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

// The same for a statement that takes no parameters; one that declares some
// fails with the parameter-count error.
template <class Map>
auto query_rows(DbConnection& connection, std::string_view sql, Map&& map) {
  return query_rows(connection, sql, std::span<const SqlValue>(), std::forward<Map>(map));
}

template <class Map>
auto query_rows(DbConnection& connection, std::string_view sql,
                std::initializer_list<SqlValue> params, Map&& map) {
  return query_rows(connection, sql, std::span<const SqlValue>(params.begin(), params.size()),
                    std::forward<Map>(map));
}

}  // namespace lumora::db
