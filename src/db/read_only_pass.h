// A pass over the database that only reads, for work that usually finds
// nothing to change (the start-up's set-up steps on a current file): it
// never asks for the write lock, so it neither waits for nor fails on
// another process that is writing the same file.
//
// Runs on the caller's connection and thread.
#pragma once

#include <functional>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Marks the connection as in a pass that only reads, or no longer: while
// marked, each write SQLite refuses is counted, even where the caller passes
// over the failure, and kept out of the program's log.
void set_reading_pass(const DbConnection& connection, bool on);
// How many writes SQLite refused on the connection while it was marked.
std::size_t refused_writes(const DbConnection& connection);

// Runs `reads` in one deferred transaction on the connection set to refuse
// every write (PRAGMA query_only), then sets it back. Answers true when
// `reads` succeeded and no statement asked to write: the work had nothing to
// do. Answers false when a statement was refused its write (even one whose
// failure `reads` passed over) or anything else failed: the caller does the
// work again in a write transaction, where a failure has its own text.
// Writes nothing either way.
bool ran_without_writing(DbConnection& connection, const std::function<Status()>& reads);

// Runs `write`, one statement that changes rows only where something is
// missing or outdated, only when `check`, a query over the same parameters
// (it names the highest-numbered one) answering 0 or 1 in its first column,
// answers 1: a write statement asks for the write lock even when it changes
// nothing, a check does not. The rows changed, 0 when the check said none.
DbResult<std::int64_t> execute_when(DbConnection& connection, std::string_view check, std::string_view write,
                                    std::span<const SqlValue> params = {});
inline DbResult<std::int64_t> execute_when(DbConnection& connection, std::string_view check,
                                           std::string_view write, std::initializer_list<SqlValue> params) {
  return execute_when(connection, check, write, std::span<const SqlValue>(params.begin(), params.size()));
}

}  // namespace lumora::db
