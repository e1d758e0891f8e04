// Indexes that serve the application snapshot's reads: every message in time
// order, and each conversation's newest draft and newest outbound message.
// They change no result, only how fast the snapshot is read; created last,
// after every column they cover exists, and harmless when repeated.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status ensure_snapshot_indexes(DbConnection& connection);

}  // namespace lumora::db
