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

}  // namespace lumora::db
