// A database file with the full current schema (and no seed rows) in a
// temporary folder, for tests that read records from real rows.
#pragma once

#include <span>
#include <string_view>

#include "db/connection.h"
#include "support/temp_dir.h"

namespace lumora::testing {

class SchemaDatabase {
 public:
  // Creates the file and runs the schema steps; a failure fails the test.
  SchemaDatabase();

  db::DbConnection& connection() { return connection_; }
  // Runs every statement of the text; a failure fails the test with SQLite's text.
  void exec(std::string_view sql);
  // Runs one statement with `params` bound; a failure fails the test likewise.
  void exec(std::string_view sql, std::span<const db::SqlValue> params);

 private:
  TempDir dir_;
  db::DbConnection connection_;
};

}  // namespace lumora::testing
