// Several writes that stand or fall together: run in one immediate
// transaction, committed only when every write succeeded. Every immediate
// transaction of the tree begins through begin_immediate.
//
// Runs on the caller's connection and thread. Inside a transaction the caller
// already holds, the writes are a savepoint of it.
#pragma once

#include "common/result.h"
#include "db/connection.h"
#include "db/write_scope.h"

namespace lumora::db {

// "BEGIN IMMEDIATE" with its failure as text: the write lock is taken at the
// start, so an overlapping writer waits for this one (up to the connection's
// busy time-out) instead of reading what this one is changing.
inline Result<Transaction> begin_immediate(DbConnection& connection) {
  return with_error_text(Transaction::begin(connection, Transaction::Mode::kImmediate));
}

// Runs `writes` (a callable returning Status) in one immediate transaction
// (a savepoint of the caller's, see WriteScope). When a write or the commit
// fails, the writes are rolled back and the whole is tried again, up to
// `tries` times in all. The last failure's text.
template <class Writes>
Status write_in_one_transaction(DbConnection& connection, Writes&& writes, int tries = 1) {
  Status outcome;
  for (int attempt = 0; attempt < tries; ++attempt) {
    outcome = [&]() -> Status {
      auto scope = LUMORA_TRY(WriteScope::begin(connection, "writes"));
      LUMORA_TRY(writes());
      return scope.commit();
    }();
    if (outcome) break;
  }
  return outcome;
}

}  // namespace lumora::db
