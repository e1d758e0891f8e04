/*
 * Chooses between a transaction and a savepoint once, from the connection's autocommit state, and
 * commit later finishes whichever was begun.
 */
#include "db/write_scope.h"

#include <sqlite3.h>

#include "db/transaction_writes.h"

namespace lumora::db {

Result<WriteScope> WriteScope::begin(DbConnection& connection, std::string_view savepoint_name) {
  WriteScope scope;
  // Non-zero means no transaction is open; SQLite refuses a BEGIN inside another one.
  if (sqlite3_get_autocommit(connection.handle()) != 0) {
    scope.transaction_.emplace(LUMORA_TRY(begin_immediate(connection)));
  } else {
    scope.savepoint_.emplace(LUMORA_TRY(with_error_text(Savepoint::begin(connection, savepoint_name))));
  }
  return scope;
}

Status WriteScope::commit() {
  if (transaction_) return with_error_text(transaction_->commit());
  // A scope from begin holds exactly one of the two, so the savepoint is set here.
  return with_error_text(savepoint_->release());
}

}  // namespace lumora::db
