/*
 * Joins the feed's table and the row triggers of every followed table into one batch.
 */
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
    // Prefixes the trigger names so the tables' triggers stay distinct; for "rules" and row NEW
    // the key expression is 'rules:' || NEW.id.
    const std::string name(table);
    sql += change_feed_row_triggers_sql(kFeed, name + "_", name, [&](std::string_view row) {
      return "'" + name + ":' || " + std::string(row) + ".id";
    });
  }
  auto done = run_sql_batch(connection, sql);
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
