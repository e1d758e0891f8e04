// Database steps as the store and account command bodies take them: a
// failure becomes its database text, and a writing command holds the write
// lock from its first read. Stateless.
#pragma once

#include "common/result.h"
#include "db/connection.h"
#include "db/transaction_writes.h"

namespace lumora::stores {

using db::begin_immediate;
using db::with_error_text;

}  // namespace lumora::stores
