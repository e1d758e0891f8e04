// Column additions for files written by earlier versions.
//
// The schema only grows: a column that a later version added to an existing
// table is added with ALTER TABLE when the table lacks it. Table and column
// names are constants of this code base, never outside text. The functions
// run on the caller's connection and share its single-thread rule.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// One column that an older file may lack: the definition is the text that
// follows "ALTER TABLE <table> ADD COLUMN".
struct ColumnAddition {
  std::string_view table;
  std::string_view column;
  std::string_view definition;
};

// The column names of a table in their physical order, read from
// "PRAGMA table_info"; an absent table gives an empty list. Fails with the
// database error's text, or when the name is not a plain identifier.
Result<std::vector<std::string>> table_column_names(DbConnection& connection,
                                                    std::string_view table);

// Adds the column with its definition unless the table already has a column
// of that name. Names compare ASCII case-insensitively, as SQLite compares
// identifiers, so a column stored as "Note" counts as "note". On failure
// returns the database error's text.
Status add_missing_column(DbConnection& connection, std::string_view table,
                          std::string_view column, std::string_view definition);

// add_missing_column for each entry in order; stops at the first failure.
Status add_missing_columns(DbConnection& connection, std::span<const ColumnAddition> additions);

// Whether sqlite_master holds a table of that exact name.
Result<bool> table_exists(DbConnection& connection, std::string_view table);

}  // namespace lumora::db
