#include "db/schema/listing_draft_changes.h"

#include <string>

#include <fmt/format.h>

namespace lumora::db {
namespace {

constexpr std::string_view kChangesTableSql = R"sql(
CREATE TABLE IF NOT EXISTS listing_draft_changes (
  draft_id TEXT PRIMARY KEY,
  change INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_listing_draft_changes_change ON listing_draft_changes(change);
)sql";

// The next number is one above the highest, found through the index.
std::string change_trigger_sql(std::string_view name, std::string_view event, std::string_view draft) {
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS listing_draft_changes_{0} AFTER {1} BEGIN\n"
      "  INSERT INTO listing_draft_changes (draft_id, change)\n"
      "  VALUES ({2}, (SELECT COALESCE(MAX(change), 0) + 1 FROM listing_draft_changes))\n"
      "  ON CONFLICT (draft_id) DO UPDATE SET change = excluded.change;\n"
      "END;\n",
      name, event, draft);
}

}  // namespace

Status ensure_listing_draft_changes(DbConnection& connection) {
  std::string sql(kChangesTableSql);
  sql += change_trigger_sql("insert", "INSERT ON listing_drafts", "NEW.id");
  sql += change_trigger_sql("update", "UPDATE ON listing_drafts", "NEW.id");
  sql += change_trigger_sql("update_id", "UPDATE OF id ON listing_drafts WHEN OLD.id IS NOT NEW.id", "OLD.id");
  sql += change_trigger_sql("delete", "DELETE ON listing_drafts", "OLD.id");
  auto done = run_sql_batch(connection, sql);
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
