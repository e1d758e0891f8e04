/*
 * Builds one batch holding the feed's table and the triggers on listing_drafts, then runs it.
 */
#include "db/schema/listing_draft_changes.h"

#include <string>

#include "db/schema/change_feed.h"

namespace lumora::db {
namespace {

constexpr ChangeFeed kFeed{"listing_draft_changes", "draft_id"};

}  // namespace

Status ensure_listing_draft_changes(DbConnection& connection) {
  std::string sql = change_feed_table_sql(kFeed);
  // With a single table followed, the trigger names need no prefix and the key is the bare id,
  // such as NEW.id.
  sql += change_feed_row_triggers_sql(kFeed, "", "listing_drafts",
                                     [](std::string_view row) { return std::string(row) + ".id"; });
  auto done = run_sql_batch(connection, sql);
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
