#include "db/schema/snapshot_revisions.h"

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace lumora::db {
namespace {

constexpr std::string_view kRevisionTableSql = R"sql(
CREATE TABLE IF NOT EXISTS snapshot_revisions (
  name TEXT PRIMARY KEY,
  revision INTEGER NOT NULL DEFAULT 0
);
)sql";

// The table names come from kRevisedTables, never from input.
std::string table_triggers_sql(std::string_view table) {
  std::string sql = fmt::format("INSERT OR IGNORE INTO snapshot_revisions (name, revision) VALUES ('{0}', 0);\n",
                                table);
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kEvents = {
      {{"insert", "INSERT"}, {"update", "UPDATE"}, {"delete", "DELETE"}}};
  for (const auto& [suffix, event] : kEvents) {
    sql += fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {0}_revision_{1} AFTER {2} ON {0} BEGIN\n"
        "  UPDATE snapshot_revisions SET revision = revision + 1 WHERE name = '{0}';\n"
        "END;\n",
        table, suffix, event);
  }
  return sql;
}

// The high id starts at the newest row already stored, so that an existing
// file's first reader does not count its rows as out of order.
constexpr std::string_view kAuditOrderSql = R"sql(
INSERT OR IGNORE INTO snapshot_revisions (name, revision) VALUES ('audit_events.reordered', 0);
INSERT OR IGNORE INTO snapshot_revisions (name, revision)
  SELECT 'audit_events.high_id', COALESCE(MAX(id), 0) FROM audit_events;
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
INSERT OR IGNORE INTO snapshot_revisions (name, revision) VALUES ('messages.rewritten', 0);
CREATE TRIGGER IF NOT EXISTS messages_revision_rewrite_update AFTER UPDATE ON messages BEGIN
  UPDATE snapshot_revisions SET revision = revision + 1 WHERE name = 'messages.rewritten';
END;
CREATE TRIGGER IF NOT EXISTS messages_revision_rewrite_delete AFTER DELETE ON messages BEGIN
  UPDATE snapshot_revisions SET revision = revision + 1 WHERE name = 'messages.rewritten';
END;
)sql";

}  // namespace

Status ensure_snapshot_revisions(DbConnection& connection) {
  std::string sql(kRevisionTableSql);
  for (std::string_view table : kRevisedTables) sql += table_triggers_sql(table);
  sql += kAuditOrderSql;
  sql += kMessageRewriteSql;
  auto done = run_sql_batch(connection, sql);
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
