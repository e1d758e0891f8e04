/*
 * Reads replacement rows through one shared row mapper and applies them to text as a chain of
 * edits. The order the queries return is the order of that chain when a loaded list is passed on
 * as is, so a changed updated_at can alter the resulting text.
 */
#include "pipeline/replacement.h"

#include <string_view>

#include "db/row_list.h"

namespace lumora::pipeline {
namespace {

constexpr std::string_view kAllReplacementsSql =
    "SELECT id, source, target, scope, enabled FROM replacements ORDER BY updated_at DESC";

constexpr std::string_view kEnabledReplacementsSql =
    "SELECT id, source, target, scope, enabled FROM replacements WHERE enabled = 1 "
    "ORDER BY updated_at DESC";

}  // namespace

// Columns are read by position, so both SELECT lists must keep this order.
db::DbResult<Replacement> read_replacement_row(const db::Row& row) {
  Replacement replacement;
  replacement.id = LUMORA_TRY(row.column_text(0));
  replacement.source = LUMORA_TRY(row.column_text(1));
  replacement.target = LUMORA_TRY(row.column_text(2));
  replacement.scope = parse_replacement_scope(LUMORA_TRY(row.column_text(3)));
  replacement.enabled = LUMORA_TRY(row.column_int(4)) != 0;
  return replacement;
}

Result<std::vector<Replacement>> load_replacements(db::DbConnection& connection) {
  return db::query_rows(connection, kAllReplacementsSql, read_replacement_row);
}

Result<std::vector<Replacement>> load_enabled_replacements(db::DbConnection& connection) {
  return db::query_rows(connection, kEnabledReplacementsSql, read_replacement_row);
}

std::string apply_replacements(std::string_view text, const std::vector<Replacement>& replacements,
                               ReplacementScope direction) {
  std::string current(text);
  for (const Replacement& replacement : replacements) {
    // An empty source would match without moving the scan forward, and the loop below would never
    // end.
    if (!replacement.enabled || replacement.source.empty()) continue;
    if (replacement.scope != ReplacementScope::kBoth && replacement.scope != direction) continue;
    std::string next;
    std::size_t from = 0;
    // The search runs on the old text while output goes to next, so inserted targets are not
    // rescanned: "ab" to "b" turns "aab" into "ab", not "b".
    for (std::size_t found = current.find(replacement.source); found != std::string::npos;
         found = current.find(replacement.source, from)) {
      next.append(current, from, found - from);
      next += replacement.target;
      from = found + replacement.source.size();
    }
    // Any hit moves from past a non-empty source, so zero means no match and the text stays as it
    // is.
    if (from == 0) continue;
    next.append(current, from);
    current = std::move(next);
  }
  return current;
}

}  // namespace lumora::pipeline

namespace lumora {
// Code relying on the header's extern declaration needs this instantiation to link.
template struct json::Codec<pipeline::Replacement>;
}  // namespace lumora
