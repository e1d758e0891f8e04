// Indexes that serve lookups made again and again on a growing table: a
// store's products by their title with the surrounding spaces cut, as the
// reply's product facts find them on every incoming buyer message, and an
// approval channel's tasks of one platform order, as the channel watch finds
// them for every row of the platform's approval list in every cycle, and a
// model profile's call records by the profile they name (and the older ones
// naming none), as the model centre's view counts them for every profile. They
// change no result, only how fast the rows are found; created last, harmless
// when repeated.
#pragma once

#include "common/result.h"
#include "db/connection.h"

// The channel and the platform order a workflow task's payload names, in the
// exact form the channel watch compares them: SQLite uses the index below
// only for these very expressions. A payload that is not JSON names neither.
#define LUMORA_TASK_APPROVAL_CHANNEL_SQL \
  "CASE WHEN json_valid(payload_json) THEN json_extract(payload_json, '$.approval_channel_id') END"
#define LUMORA_TASK_APPROVAL_ORDER_SQL                                                         \
  "CASE WHEN json_valid(payload_json) "                                                        \
  "THEN CAST(json_extract(payload_json, '$.platform_action.orderId') AS TEXT) END"

namespace lumora::db {

Status ensure_lookup_indexes(DbConnection& connection);

}  // namespace lumora::db
