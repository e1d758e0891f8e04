// What the outbox worker's passes read through: one small index per status a
// pass looks at ("pending", and "claimed" for take-overs), holding only the
// commands in that status, so a pass never walks the executed history; and
// receipts by command id. Command statuses are kept in lower case by two
// triggers, so those indexes serve the pass's plain `status = '…'` and a
// command written "PENDING" (by an older build, or by hand) is still found.
// The first start with these triggers lower-cases the rows written before
// them; later starts find the triggers and skip that walk. Harmless when
// repeated; runs inside the start's transaction.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status ensure_outbox_waiting_indexes(DbConnection& connection);

}  // namespace lumora::db
