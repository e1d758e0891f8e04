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
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_{1} AFTER {2} BEGIN\n"
      "  INSERT INTO {0} ({3}, change)\n"
      "  VALUES ({4}, (SELECT COALESCE(MAX(change), 0) + 1 FROM {0}))\n"
      "  ON CONFLICT ({3}) DO UPDATE SET change = excluded.change;\n"
      "END;\n",
      feed.table, name, event, feed.key, key_expression);
}

}  // namespace lumora::db
