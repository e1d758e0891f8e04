// Single-row reads that the record modules share: a lookup whose missing row
// is an ordinary answer (none) rather than a failure, and the mapping of a
// 0/1 flag in column 0.
//
// Runs on the caller's connection and shares its one-thread rule.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Column 0 as a flag: true when the integer is not 0.
inline DbResult<bool> flag_column0(const Row& row) { return LUMORA_TRY(row.column_int(0)) != 0; }

// Prepares `sql`, binds `params` and maps the first row with `map` (a callable
// taking `const Row&` and returning DbResult<T>). Returns the mapped record,
// none when the query yields no row, or the database failure's text.
template <class Map>
auto query_optional_row(DbConnection& connection, std::string_view sql, std::initializer_list<SqlValue> params,
                        Map&& map) -> Result<std::optional<typename std::invoke_result_t<Map&, const Row&>::value_type>> {
  auto found = query_single_row(connection, sql, params, map);
  if (found) return std::move(*found);
  if (found.error().is_no_rows()) return std::nullopt;
  return fail(db_error_text(found.error()));
}

}  // namespace lumora::db
