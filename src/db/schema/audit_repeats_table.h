// Schema step of audit_repeats: per action and entity, the run of identical
// audit events the audit writer is counting instead of writing (see
// db/audit_repeats.h). Nothing refers to its rows and no change counter
// watches it, so a counted repeat moves nothing the poll looks at.
//
// Runs on the caller's connection (one thread at a time), is harmless when
// repeated and returns SQLite's error text on failure.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status ensure_audit_repeats_table(DbConnection& connection);

}  // namespace lumora::db
