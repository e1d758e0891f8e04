// A benchmark's own database: made with the program's schema and opened, in
// a fresh folder of its own, and its set-up statements; each step stops the
// run at once when it fails.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "db/connection.h"
#include "db/init_database.h"
#include "run_checks.h"
#include "temp_folder.h"

namespace lumora::bench {

inline db::DbConnection fresh_database(const std::filesystem::path& path) {
  check(db::init_database(path).has_value(), "init_database");
  auto opened = db::open_database(path);
  check(opened.has_value(), "open_database");
  return std::move(*opened);
}

// fresh_database at "bench.sqlite3" in a fresh temporary folder; closed,
// and the folder removed, at the end. A benchmark's home derives from it and
// fills `connection` in its constructor.
struct FreshDatabase {
  std::filesystem::path folder = make_temp_folder();
  std::filesystem::path path = folder / "bench.sqlite3";
  db::DbConnection connection = fresh_database(path);

  FreshDatabase() = default;
  ~FreshDatabase() {
    connection = db::DbConnection();
    std::filesystem::remove_all(folder);
  }
  FreshDatabase(const FreshDatabase&) = delete;
  FreshDatabase& operator=(const FreshDatabase&) = delete;
};

inline void run(db::DbConnection& connection, std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
  check(db::execute_sql(connection, sql, params).has_value(), "statement");
}

}  // namespace lumora::bench
