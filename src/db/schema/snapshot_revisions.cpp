#include "db/schema/snapshot_revisions.h"

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "db/column_migration.h"
#include "db/schema/schema_batch.h"
#include "db/transaction_writes.h"

namespace lumora::db {
namespace {

constexpr std::string_view kRevisionTableSql = R"sql(
CREATE TABLE IF NOT EXISTS snapshot_revisions (
  name TEXT PRIMARY KEY,
  revision INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr std::string_view kStoredTriggerSql = "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1";

// The insert and delete triggers of one table's counter. The table names
// come from kRevisedTables, never from input.
std::string table_counter_sql(std::string_view table) {
  std::string sql;
  constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kEvents = {
      {{"insert", "INSERT"}, {"delete", "DELETE"}}};
  for (const auto& [suffix, event] : kEvents) {
    sql += fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {0}_revision_{1} AFTER {2} ON {0} BEGIN\n"
        "  UPDATE snapshot_revisions SET revision = revision + 1 WHERE name = '{0}';\n"
        "END;\n",
        table, suffix, event);
  }
  return sql;
}

// The counters that start at 0 besides the tables' own.
constexpr std::string_view kFixedCounterNames[] = {kAuditReorderedRevision, kMessagesRewrittenRevision,
                                                   kMessagesReshapedRevision, kRuleDefinitionsRevision};

// The high id starts at the newest row already stored, so that an existing
// file's first reader does not count its rows as out of order.
constexpr std::string_view kAuditHighIdRowSql = R"sql(
INSERT OR IGNORE INTO snapshot_revisions (name, revision)
  SELECT '{}', COALESCE(MAX(id), 0) FROM audit_events;
)sql";

constexpr std::string_view kAuditOrderSql = R"sql(
CREATE TRIGGER IF NOT EXISTS audit_events_revision_order AFTER INSERT ON audit_events BEGIN
  UPDATE snapshot_revisions SET revision = revision + 1
   WHERE name = 'audit_events.reordered'
     AND NEW.id <= (SELECT revision FROM snapshot_revisions WHERE name = 'audit_events.high_id');
  UPDATE snapshot_revisions SET revision = NEW.id
   WHERE name = 'audit_events.high_id' AND NEW.id > revision;
END;
)sql";

// Updates and deletes of messages: a reader whose list only needs the rows
// inserted since may add those while this stands still.
constexpr std::string_view kMessageRewriteSql = R"sql(
CREATE TRIGGER IF NOT EXISTS messages_revision_rewrite_delete AFTER DELETE ON messages BEGIN
  UPDATE snapshot_revisions SET revision = revision + 1 WHERE name = 'messages.rewritten';
END;
CREATE TRIGGER IF NOT EXISTS messages_revision_reshape
AFTER UPDATE OF id, conversation_id, direction, sender, text, source, confidence, created_at ON messages BEGIN
  UPDATE snapshot_revisions SET revision = revision + 1 WHERE name = 'messages.reshaped';
END;
)sql";

constexpr std::string_view kRuleDefinitionSql = R"sql(
CREATE TRIGGER IF NOT EXISTS rules_definition_revision_insert AFTER INSERT ON rules BEGIN
  UPDATE snapshot_revisions SET revision = revision + 1 WHERE name = 'rules.definition';
END;
CREATE TRIGGER IF NOT EXISTS rules_definition_revision_delete AFTER DELETE ON rules BEGIN
  UPDATE snapshot_revisions SET revision = revision + 1 WHERE name = 'rules.definition';
END;
)sql";

std::string quoted_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// An UPDATE that writes every value back as it was changes nothing a reader
// could see, so it must not move a counter: the trigger fires only when one
// of the row's columns holds another value (IS NOT: NULL to NULL is no
// change). The columns are read from the table as it stands, so a column a
// later version adds is covered from the next start on.
Result<std::string> changed_row_condition(DbConnection& connection, std::string_view table,
                                          std::string_view ignored_column = {}) {
  const auto columns = LUMORA_TRY(table_column_names(connection, table));
  if (columns.empty()) return fail(fmt::format("no such table: {}", table));
  std::string condition;
  for (const std::string& column : columns) {
    if (column == ignored_column) continue;
    if (!condition.empty()) condition += " OR ";
    const std::string quoted = quoted_identifier(column);
    condition += fmt::format("OLD.{0} IS NOT NEW.{0}", quoted);
  }
  return condition;
}

// The text SQLite keeps in sqlite_master for the trigger, so that the one
// stored can be compared with it as it stands.
std::string update_trigger_sql(std::string_view name, std::string_view table, std::string_view condition,
                               std::string_view counter) {
  return fmt::format(
      "CREATE TRIGGER {0} AFTER UPDATE ON {1} WHEN {2} BEGIN\n"
      "  UPDATE snapshot_revisions SET revision = revision + 1 WHERE name = '{3}';\n"
      "END",
      name, table, condition, counter);
}

// Creates the trigger, or replaces one of that name whose text differs (an
// earlier version's, or one written before a column was added).
Status ensure_trigger(DbConnection& connection, std::string_view name, const std::string& sql) {
  auto stored = query_single_row(connection, kStoredTriggerSql, {SqlValue(name)}, text_column0);
  if (stored && *stored == sql) return {};
  if (!stored && !stored.error().is_no_rows()) return fail(db_error_text(stored.error()));
  LUMORA_TRY(with_error_text(execute_sql_unbound(connection, fmt::format("DROP TRIGGER IF EXISTS {}", name))));
  LUMORA_TRY(with_error_text(execute_sql_unbound(connection, sql)));
  return {};
}

Status ensure_update_trigger(DbConnection& connection, std::string_view name, std::string_view table,
                             std::string_view counter, std::string_view ignored_column = {}) {
  const std::string condition = LUMORA_TRY(changed_row_condition(connection, table, ignored_column));
  return ensure_trigger(connection, name, update_trigger_sql(name, table, condition, counter));
}

// The counter rows, inserted only when one is missing: the check is a read,
// so a start on a file that has them all takes no write lock.
Status ensure_counter_rows(DbConnection& connection) {
  std::string names;
  std::size_t count = 0;
  const auto add_name = [&](std::string_view name) {
    names += fmt::format("{}'{}'", names.empty() ? "" : ", ", name);
    ++count;
  };
  std::string rows;
  const auto add_zero = [&](std::string_view name) {
    add_name(name);
    rows += fmt::format("INSERT OR IGNORE INTO snapshot_revisions (name, revision) VALUES ('{0}', 0);\n", name);
  };
  for (std::string_view table : kRevisedTables) add_zero(table);
  for (std::string_view name : kFixedCounterNames) add_zero(name);
  add_name(kAuditHighIdRevision);
  rows += fmt::format(kAuditHighIdRowSql, kAuditHighIdRevision);
  const std::string check =
      fmt::format("SELECT (SELECT COUNT(*) FROM snapshot_revisions WHERE name IN ({})) < {}", names, count);
  return run_schema_batch_when(connection, check, rows);
}

Status ensure_revisions_in_transaction(DbConnection& connection) {
  std::string sql(kRevisionTableSql);
  for (std::string_view table : kRevisedTables) sql += table_counter_sql(table);
  sql += kAuditOrderSql;
  sql += kMessageRewriteSql;
  sql += kRuleDefinitionSql;
  LUMORA_TRY(with_error_text(run_sql_batch(connection, sql)));
  LUMORA_TRY(ensure_counter_rows(connection));
  for (std::string_view table : kRevisedTables) {
    LUMORA_TRY(ensure_update_trigger(connection, fmt::format("{}_revision_update", table), table, table));
  }
  LUMORA_TRY(ensure_update_trigger(connection, "rules_definition_revision_update", "rules",
                                   kRuleDefinitionsRevision, "hit_count"));
  return ensure_update_trigger(connection, "messages_revision_rewrite_update", "messages",
                               kMessagesRewrittenRevision);
}

}  // namespace

Status ensure_snapshot_revisions(DbConnection& connection) {
  // One transaction: another process starting on the same file never sees a
  // table between a dropped trigger and its replacement.
  return write_in_one_transaction(connection, [&] { return ensure_revisions_in_transaction(connection); });
}

}  // namespace lumora::db
