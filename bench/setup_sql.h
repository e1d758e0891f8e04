// One set-up statement of a benchmark's database, stopping the run at once
// when it fails.
#pragma once

#include <initializer_list>
#include <string_view>

#include "db/connection.h"
#include "run_checks.h"

namespace lumora::bench {

inline void run(db::DbConnection& connection, std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
  check(db::execute_sql(connection, sql, params).has_value(), "statement");
}

}  // namespace lumora::bench
