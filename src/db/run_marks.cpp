/*
 * Keeps at most one row per subject in run_marks, naming the process run that last claimed it, and
 * judges a leftover row by that run's state.
 */
#include "db/run_marks.h"

#include <optional>
#include <string>

#include "common/time_text.h"
#include "db/execute.h"
#include "db/row_readers.h"
#include "platform/process_run.h"

namespace lumora::db {

Status set_run_mark(DbConnection& connection, std::string_view subject) {
  // The upsert takes over a row left by an earlier run, without checking whether that run still
  // lives; a plain INSERT would fail on the existing subject.
  return execute(connection,
                 "INSERT INTO run_marks (subject, owner, started_at) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT (subject) DO UPDATE SET owner = excluded.owner, started_at = excluded.started_at",
                 {subject, platform::current_process_run(), now_offset_text()});
}

Status clear_run_mark(DbConnection& connection, std::string_view subject) {
  return execute(connection, "DELETE FROM run_marks WHERE subject = ?1 AND owner = ?2",
                 {subject, platform::current_process_run()});
}

Result<std::optional<std::string>> run_mark_owner(DbConnection& connection, std::string_view subject) {
  return query_optional_row(connection, "SELECT owner FROM run_marks WHERE subject = ?1", {subject},
                            [](const Row& row) -> DbResult<std::string> { return row.column_text(0); });
}

Result<bool> run_mark_owner_gone(DbConnection& connection, std::string_view subject) {
  // A failed read returns here as an error, so it is not mistaken for an absent mark, which
  // answers true.
  const std::optional<std::string> owner = LUMORA_TRY(run_mark_owner(connection, subject));
  if (!owner) return true;
  return platform::process_run_state(*owner) == platform::ProcessRunState::kEnded;
}

}  // namespace lumora::db
