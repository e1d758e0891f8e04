/*
 * Detects an old settings layout and copies its threshold over. The question must be asked before
 * the column is added, since afterwards it answers false.
 */
#include "db/schema/settings_threshold_carry.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "db/column_migration.h"
#include "db/execute.h"

namespace lumora::db {

Result<bool> settings_threshold_to_carry(DbConnection& connection) {
  const std::vector<std::string> names = LUMORA_TRY(table_column_names(connection, "settings"));
  const auto has = [&](std::string_view column) {
    // SQLite column names ignore ASCII case, so the comparison does too.
    return std::ranges::any_of(names, [&](const std::string& name) { return equals_ignoring_ascii_case(name, column); });
  };
  return !names.empty() && !has("confidence_threshold") && has("auto_reply_threshold");
}

Status carry_settings_threshold(DbConnection& connection) {
  // Updates every row and overwrites what is there, so run it only after a true answer.
  return execute(connection,
                 "UPDATE settings SET confidence_threshold = auto_reply_threshold "
                 "WHERE typeof(auto_reply_threshold) IN ('integer', 'real') "
                 "AND auto_reply_threshold BETWEEN 0 AND 1",
                 {});
}

}  // namespace lumora::db
