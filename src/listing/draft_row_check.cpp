/*
 * Builds one SELECT from the caller's column names and uses it for both halves of an optimistic
 * check. The first read yields a snapshot, and the later check repeats the read on the given
 * connection and compares.
 */
#include "listing/draft_row_check.h"

#include "db/row_readers.h"

namespace lumora::listing {

Result<std::optional<DraftRowRead>> read_draft_for_change(db::DbConnection& connection,
                                                          std::span<const std::string_view> columns,
                                                          std::string_view draft_id) {
  std::string sql = "SELECT ";
  for (std::string_view column : columns) {
    sql += column;
    sql += ", ";
  }
  // The loop leaves a trailing comma, so updated_at completes the list and sits at index count.
  // With two columns, the texts are columns 0 and 1 and updated_at is column 2.
  sql += "updated_at FROM listing_drafts WHERE id = ?1";
  const int count = static_cast<int>(columns.size());
  return db::query_optional_row(connection, sql, {draft_id}, [count](const db::Row& row) -> db::DbResult<DraftRowRead> {
    DraftRowRead read;
    for (int column = 0; column < count; ++column) read.texts.push_back(LUMORA_TRY(row.column_text(column)));
    read.updated_at = LUMORA_TRY(row.column_text(count));
    return read;
  });
}

Status check_draft_unchanged(db::DbConnection& connection, std::span<const std::string_view> columns,
                             std::string_view draft_id, const DraftRowRead& read) {
  const auto now = LUMORA_TRY(read_draft_for_change(connection, columns, draft_id));
  // The missing row is tested first because the other comparisons dereference it.
  if (!now || now->updated_at != read.updated_at || now->texts != read.texts) {
    return fail(std::string(kDraftChangedMeanwhile));
  }
  return {};
}

}  // namespace lumora::listing
