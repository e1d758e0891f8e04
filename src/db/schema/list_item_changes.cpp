#include "db/schema/list_item_changes.h"

#include <string>

#include "db/schema/change_feed.h"

namespace lumora::db {
namespace {

constexpr ChangeFeed kFeed{"list_item_changes", "item"};

}  // namespace

Status ensure_list_item_changes(DbConnection& connection) {
  std::string sql = change_feed_table_sql(kFeed);
  for (std::string_view table : kListItemTables) {
    const std::string name(table);
    const auto key = [&](std::string_view row) { return "'" + name + ":' || " + std::string(row) + ".id"; };
    sql += change_feed_trigger_sql(kFeed, name + "_insert", "INSERT ON " + name, key("NEW"));
    sql += change_feed_trigger_sql(kFeed, name + "_update", "UPDATE ON " + name, key("NEW"));
    sql += change_feed_trigger_sql(kFeed, name + "_update_id",
                                   "UPDATE OF id ON " + name + " WHEN OLD.id IS NOT NEW.id", key("OLD"));
    sql += change_feed_trigger_sql(kFeed, name + "_delete", "DELETE ON " + name, key("OLD"));
  }
  auto done = run_sql_batch(connection, sql);
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
