// A write that stands or falls as one whether or not its caller already holds
// a transaction: on a connection in autocommit mode it is its own immediate
// transaction; inside the caller's transaction it is a savepoint, so a
// failure undoes this write alone and the caller's transaction goes on, and
// the caller's commit or rollback decides for both.
//
// Runs on the caller's connection and thread.
#pragma once

#include <optional>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

class WriteScope {
 public:
  // Begins the transaction (through begin_immediate, so the read and the
  // write that follow see one state of the file) or the savepoint of that
  // name (a plain identifier chosen by the code). On failure returns
  // SQLite's text.
  static Result<WriteScope> begin(DbConnection& connection, std::string_view savepoint_name);

  // Commits the transaction or releases the savepoint; on failure returns
  // SQLite's text and the drop undoes the write.
  Status commit();

 private:
  WriteScope() = default;
  std::optional<Transaction> transaction_;
  std::optional<Savepoint> savepoint_;
};

}  // namespace lumora::db
