// One statement run with its failure as text, for writers whose own
// failures are texts. Stateless; runs on the caller's connection and thread.
#pragma once

#include <initializer_list>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Runs the statement once (execute_sql); on failure SQLite's text
// (db_error_text). A writer that needs the count of changed rows takes
// with_error_text(execute_sql(...)) instead.
inline Status execute(DbConnection& connection, std::string_view sql, std::initializer_list<SqlValue> params) {
  LUMORA_TRY(with_error_text(execute_sql(connection, sql, params)));
  return {};
}

}  // namespace lumora::db
