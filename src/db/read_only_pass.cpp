/*
 * Avoids the write lock when nothing needs changing: one function tries the whole work with writes
 * refused, the other lets a query decide whether its write statement runs at all.
 */
#include "db/read_only_pass.h"

namespace lumora::db {
namespace {

// Sets the connection back to writing however the pass ends.
class QueryOnlyGuard {
 public:
  explicit QueryOnlyGuard(DbConnection& connection) : connection_(connection) { set_reading_pass(connection_, true); }
  QueryOnlyGuard(const QueryOnlyGuard&) = delete;
  QueryOnlyGuard& operator=(const QueryOnlyGuard&) = delete;
  ~QueryOnlyGuard() {
    set_reading_pass(connection_, false);
    (void)execute_sql_unbound(connection_, "PRAGMA query_only = OFF");
  }

 private:
  DbConnection& connection_;
};

}  // namespace

bool ran_without_writing(DbConnection& connection, const std::function<Status()>& reads) {
  if (!execute_sql_unbound(connection, "PRAGMA query_only = ON")) return false;
  QueryOnlyGuard guard(connection);
  const std::size_t refused_before = refused_writes(connection);
  // Declared after the guard, so it is destroyed first: an early return ends the transaction
  // before writing is allowed again.
  auto transaction = Transaction::begin(connection, Transaction::Mode::kDeferred);
  if (!transaction) return false;
  if (!reads()) return false;
  // Success from reads() is not enough, as it may ignore a refusal: a count going from 3 to 4
  // still answers false.
  if (refused_writes(connection) != refused_before) return false;
  // Ends the read; there is nothing to commit.
  return static_cast<bool>(transaction->commit());
}

DbResult<std::int64_t> execute_when(DbConnection& connection, std::string_view check, std::string_view write,
                                    std::span<const SqlValue> params) {
  // Without a surrounding transaction another connection can write between check and write, so the
  // write needs its own condition too.
  const std::int64_t needed = LUMORA_TRY(query_single_row(connection, check, params, int_column0));
  if (needed == 0) return 0;
  return execute_sql(connection, write, params);
}

}  // namespace lumora::db

