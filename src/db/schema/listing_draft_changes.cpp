#include "db/schema/listing_draft_changes.h"

#include <string>

#include "db/schema/change_feed.h"

namespace lumora::db {
namespace {

constexpr ChangeFeed kFeed{"listing_draft_changes", "draft_id"};

}  // namespace

Status ensure_listing_draft_changes(DbConnection& connection) {
  std::string sql = change_feed_table_sql(kFeed);
  sql += change_feed_trigger_sql(kFeed, "insert", "INSERT ON listing_drafts", "NEW.id");
  sql += change_feed_trigger_sql(kFeed, "update", "UPDATE ON listing_drafts", "NEW.id");
  sql += change_feed_trigger_sql(kFeed, "update_id", "UPDATE OF id ON listing_drafts WHEN OLD.id IS NOT NEW.id",
                                 "OLD.id");
  sql += change_feed_trigger_sql(kFeed, "delete", "DELETE ON listing_drafts", "OLD.id");
  auto done = run_sql_batch(connection, sql);
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
