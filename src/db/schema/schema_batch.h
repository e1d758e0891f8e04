// Running schema texts: a thin wrapper that turns a batch's database failure
// into the error text that start-up reports, with no prefix of its own.
// Runs on the caller's connection and shares its single-thread rule.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Runs every statement of the text in order (no transaction); on failure
// returns SQLite's own error text.
Status run_schema_batch(DbConnection& connection, std::string_view sql);

// The same for a batch that fills in rows (fixed rows, markers, repairs)
// and so writes at every run, even one that changes nothing: it runs only
// when `check`, a query answering one row whose first column is 0 or 1,
// answers 1. The check is a read, so a start on a file that lacks nothing
// never asks for the write lock while another process writes. A check that
// answers 1 where the batch then changes nothing costs only that lock.
Status run_schema_batch_when(DbConnection& connection, std::string_view check, std::string_view sql);

// Writes the step's marker row (key, 'applied') into meta when it is not
// there yet, asking first.
Status write_step_marker(DbConnection& connection, std::string_view key);

}  // namespace lumora::db
