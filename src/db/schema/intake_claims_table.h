// Schema step of intake_claims: one row per buyer-message key that a process
// is working on right now, so that processes sharing the file plan and pay
// for one reply per message. The rows are short-lived (the commit of the
// message removes its claim) and nothing refers to them.
//
// Runs on the caller's connection (one thread at a time), is harmless when
// repeated and returns SQLite's error text on failure.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status ensure_intake_claims_table(DbConnection& connection);

}  // namespace lumora::db
