// The owner marks of long steps (schema: db/schema/run_marks_table.h): a
// step writes its mark in the same transaction that sets its running
// status and clears it with the status it ends in; whoever finds the
// running status later asks whether the mark's owner still runs.
//
// Runs on the caller's connection and shares its one-thread rule; errors
// are the database's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Sets the mark of `subject` to this process's run, now.
Status set_run_mark(DbConnection& connection, std::string_view subject);

// Removes the mark of `subject` when this process set it; a mark another
// run set since stays.
Status clear_run_mark(DbConnection& connection, std::string_view subject);

// The run that set the mark of `subject` (platform/process_run.h), or none.
Result<std::optional<std::string>> run_mark_owner(DbConnection& connection, std::string_view subject);

// Whether the run that set the mark of `subject` is gone: no mark (a step
// of a program that wrote none, or one cleared without its status), or its
// owner has ended. A mark whose owner /proc cannot judge counts as live.
Result<bool> run_mark_owner_gone(DbConnection& connection, std::string_view subject);

}  // namespace lumora::db
