#include "db/schema/conversation_changes.h"

#include <string>

#include <fmt/format.h>

namespace lumora::db {
namespace {

constexpr std::string_view kChangesTableSql = R"sql(
CREATE TABLE IF NOT EXISTS conversation_changes (
  conversation_id TEXT PRIMARY KEY,
  change INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_conversation_changes_change ON conversation_changes(change);
)sql";

// The next number is one above the highest, found through the index.
std::string change_trigger_sql(std::string_view name, std::string_view event, std::string_view table,
                               std::string_view conversation) {
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS conversation_changes_{0} AFTER {1} ON {2} BEGIN\n"
      "  INSERT INTO conversation_changes (conversation_id, change)\n"
      "  VALUES ({3}, (SELECT COALESCE(MAX(change), 0) + 1 FROM conversation_changes))\n"
      "  ON CONFLICT (conversation_id) DO UPDATE SET change = excluded.change;\n"
      "END;\n",
      name, event, table, conversation);
}

// An insert that replaces a stored message (same id or key) deletes the old
// row without the delete triggers: counted as a rewrite before it happens. A
// plain insert that conflicts fails, and the count goes back with it.
constexpr std::string_view kMessageReplaceSql = R"sql(
CREATE TRIGGER IF NOT EXISTS messages_revision_rewrite_replace BEFORE INSERT ON messages
WHEN EXISTS (SELECT 1 FROM messages WHERE id = NEW.id)
  OR (NEW.idempotency_key IS NOT NULL AND EXISTS (SELECT 1 FROM messages WHERE idempotency_key = NEW.idempotency_key))
BEGIN
  UPDATE snapshot_revisions SET revision = revision + 1 WHERE name = 'messages.rewritten';
END;
)sql";

// The same replacing insert takes the old row from its conversation, which
// may be another than the new row's: that conversation changes too.
constexpr std::string_view kMessageReplaceChangeSql = R"sql(
CREATE TRIGGER IF NOT EXISTS conversation_changes_message_replace BEFORE INSERT ON messages
WHEN EXISTS (SELECT 1 FROM messages WHERE id = NEW.id)
  OR (NEW.idempotency_key IS NOT NULL AND EXISTS (SELECT 1 FROM messages WHERE idempotency_key = NEW.idempotency_key))
BEGIN
  INSERT INTO conversation_changes (conversation_id, change)
  SELECT conversation_id, (SELECT COALESCE(MAX(change), 0) + 1 FROM conversation_changes) FROM messages
  WHERE id = NEW.id OR (NEW.idempotency_key IS NOT NULL AND idempotency_key = NEW.idempotency_key)
  ON CONFLICT (conversation_id) DO UPDATE SET change = excluded.change;
END;
)sql";

}  // namespace

Status ensure_conversation_changes(DbConnection& connection) {
  std::string sql(kChangesTableSql);
  sql += change_trigger_sql("conversation_insert", "INSERT", "conversations", "NEW.id");
  sql += change_trigger_sql("conversation_update", "UPDATE", "conversations", "NEW.id");
  sql += change_trigger_sql("conversation_update_id", "UPDATE OF id", "conversations WHEN OLD.id IS NOT NEW.id",
                            "OLD.id");
  sql += change_trigger_sql("conversation_delete", "DELETE", "conversations", "OLD.id");
  sql += change_trigger_sql("message_insert", "INSERT", "messages", "NEW.conversation_id");
  sql += change_trigger_sql("message_update", "UPDATE", "messages", "NEW.conversation_id");
  sql += change_trigger_sql("message_update_conversation", "UPDATE OF conversation_id",
                            "messages WHEN OLD.conversation_id IS NOT NEW.conversation_id", "OLD.conversation_id");
  sql += change_trigger_sql("message_delete", "DELETE", "messages", "OLD.conversation_id");
  sql += kMessageReplaceSql;
  sql += kMessageReplaceChangeSql;
  auto done = run_sql_batch(connection, sql);
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
