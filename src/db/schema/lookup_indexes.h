// Indexes that serve lookups made on every incoming buyer message: a store's
// products by their title with the surrounding spaces cut, as the reply's
// product facts find them. They change no result, only how fast the rows are
// found; created last, harmless when repeated.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status ensure_lookup_indexes(DbConnection& connection);

}  // namespace lumora::db
