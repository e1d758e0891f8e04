// Schema step of run_marks: one row per long step under way whose status
// row alone cannot tell a live run from a killed one (a creative task's
// GENERATING, held across minutes of model calls without a lock). The row
// names the process run that set the mark (platform/process_run.h), so the
// next opening of the home can tell a mark whose owner is gone.
//
// Runs on the caller's connection (one thread at a time), is harmless when
// repeated and returns SQLite's error text on failure.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status ensure_run_marks_table(DbConnection& connection);

}  // namespace lumora::db
