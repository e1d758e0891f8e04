// Indexes on the columns through which deleting a task, a reply plan or a
// conversation reaches the rows that refer to it (ON DELETE CASCADE / SET
// NULL). Without them each deleted parent row scans the whole child table,
// so removing a store with thousands of tasks held the write lock for tens
// of seconds. They change no result; created last, harmless when repeated.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status ensure_cascade_indexes(DbConnection& connection);

}  // namespace lumora::db
