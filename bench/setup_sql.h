// A benchmark's own database: made with the program's schema and opened, and
// its set-up statements; each step stops the run at once when it fails.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "db/connection.h"
#include "db/init_database.h"
#include "run_checks.h"

namespace lumora::bench {

inline db::DbConnection fresh_database(const std::filesystem::path& path) {
  check(db::init_database(path).has_value(), "init_database");
  auto opened = db::open_database(path);
  check(opened.has_value(), "open_database");
  return std::move(*opened);
}

inline void run(db::DbConnection& connection, std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
  check(db::execute_sql(connection, sql, params).has_value(), "statement");
}

}  // namespace lumora::bench
