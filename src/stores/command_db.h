// Database steps as the store and account command bodies take them: a
// failure becomes its database text, and a writing command holds the write
// lock from its first read. Stateless.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::stores {

using db::with_error_text;

// "BEGIN IMMEDIATE": an overlapping writer waits for this one (up to the
// connection's busy time-out) instead of reading what it is changing.
inline Result<db::Transaction> begin_immediate(db::DbConnection& connection) {
  return with_error_text(db::Transaction::begin(connection, db::Transaction::Mode::kImmediate));
}

}  // namespace lumora::stores
