/*
 * Turns a feed's table and key names into SQL text without touching a database. The row-trigger
 * builder calls the single-trigger builder four times, and the caller has to run the table SQL
 * before the triggers can fire. Names and expressions are inserted unescaped, so they must already
 * be valid SQL.
 */
#include "db/schema/change_feed.h"

#include <fmt/format.h>

namespace lumora::db {

std::string change_feed_table_sql(ChangeFeed feed) {
  return fmt::format(
      "\nCREATE TABLE IF NOT EXISTS {0} (\n"
      "  {1} TEXT PRIMARY KEY,\n"
      "  change INTEGER NOT NULL\n"
      ");\n"
      "CREATE INDEX IF NOT EXISTS idx_{0}_change ON {0}(change);\n",
      feed.table, feed.key);
}

std::string change_feed_trigger_sql(ChangeFeed feed, std::string_view name, std::string_view event,
                                    std::string_view key_expression) {
  // On an empty feed COALESCE gives 0 + 1 = 1; with a highest number of 7 the next is 8. A key
  // already present takes the new number in its one row.
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_{1} AFTER {2} BEGIN\n"
      "  INSERT INTO {0} ({3}, change)\n"
      "  VALUES ({4}, (SELECT COALESCE(MAX(change), 0) + 1 FROM {0}))\n"
      "  ON CONFLICT ({3}) DO UPDATE SET change = excluded.change;\n"
      "END;\n",
      feed.table, name, event, feed.key, key_expression);
}

std::string change_feed_row_triggers_sql(ChangeFeed feed, std::string_view prefix, std::string_view table,
                                         const std::function<std::string(std::string_view row)>& key_of) {
  const auto name = [&](std::string_view event) { return fmt::format("{}{}", prefix, event); };
  // Changing an id from A to B fires both update triggers, so A and B are each marked.
  return change_feed_trigger_sql(feed, name("insert"), fmt::format("INSERT ON {}", table), key_of("NEW")) +
         change_feed_trigger_sql(feed, name("update"), fmt::format("UPDATE ON {}", table), key_of("NEW")) +
         change_feed_trigger_sql(feed, name("update_id"),
                                 fmt::format("UPDATE OF id ON {} WHEN OLD.id IS NOT NEW.id", table), key_of("OLD")) +
         change_feed_trigger_sql(feed, name("delete"), fmt::format("DELETE ON {}", table), key_of("OLD"));
}

}  // namespace lumora::db
