#include "db/schema/conversation_changes.h"

#include <string>

#include "db/schema/change_feed.h"

namespace lumora::db {
namespace {

constexpr ChangeFeed kFeed{"conversation_changes", "conversation_id"};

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

// A delete that leaves no message above the deleted one frees its rowid for
// the next insert: each such cut is numbered, with the highest rowid left.
constexpr std::string_view kMessageTailCutsSql = R"sql(
CREATE TABLE IF NOT EXISTS message_tail_cuts (
  cut INTEGER PRIMARY KEY,
  remaining INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS message_tail_cuts_delete AFTER DELETE ON messages
WHEN OLD.rowid > (SELECT COALESCE(MAX(rowid), 0) FROM messages)
BEGIN
  INSERT INTO message_tail_cuts (remaining) SELECT COALESCE(MAX(rowid), 0) FROM messages;
END;
)sql";

// Every message deleted, by id, with the conversation it left and a number
// of its own feed (only growing), so that a reader holding messages older
// than the snapshot's newest learns which of them are gone. A row without
// an id has nothing a reader could hold, nor has one whose conversation is
// no longer listed (its store removed and being purged, or the conversation
// itself deleted): the many rows of a purge leave no trace here.
constexpr std::string_view kMessageRemovalsSql = R"sql(
CREATE TABLE IF NOT EXISTS message_removals (
  message_id TEXT PRIMARY KEY,
  conversation_id TEXT,
  change INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_message_removals_change ON message_removals(change);
CREATE TRIGGER IF NOT EXISTS message_removals_delete AFTER DELETE ON messages
WHEN OLD.id IS NOT NULL AND EXISTS (SELECT 1 FROM conversations c JOIN stores s ON s.id = c.store_id
                                    WHERE c.id = OLD.conversation_id)
BEGIN
  INSERT INTO message_removals (message_id, conversation_id, change)
  VALUES (OLD.id, OLD.conversation_id, (SELECT COALESCE(MAX(change), 0) + 1 FROM message_removals))
  ON CONFLICT (message_id) DO UPDATE SET conversation_id = excluded.conversation_id, change = excluded.change;
END;
)sql";

// Every message changed in place (its status, text or conversation), by
// rowid (messages keep theirs; the program never vacuums), with a number of
// its own feed (only growing), so that a reader holding older messages than
// the snapshot's newest reads them again. Written by updates: an insert
// leaves no row here. A deleted message's row goes with it, in the
// deleting transaction, so purges leave none behind; only the row holding
// the highest number stays, since the next number is counted from it and a
// reader holding that number must see every later update. That row names
// nothing, or the message that took its rowid again, which a reader then
// reads as it stands: no harm either way. Two b-trees, the table and the
// index, are written per update. An insert that replaces a stored message
// (same id or key) marks the old row's rowid, which no message holds after
// it: a reader holding that row learns it changed, and finds it gone.
constexpr std::string_view kMessageUpdatesSql = R"sql(
CREATE TABLE IF NOT EXISTS message_updates (
  message_rowid INTEGER PRIMARY KEY,
  change INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_message_updates_change ON message_updates(change);
CREATE TRIGGER IF NOT EXISTS message_updates_update AFTER UPDATE ON messages
WHEN NEW.id IS NOT NULL
BEGIN
  INSERT INTO message_updates (message_rowid, change)
  VALUES (NEW.rowid, (SELECT COALESCE(MAX(change), 0) + 1 FROM message_updates))
  ON CONFLICT (message_rowid) DO UPDATE SET change = excluded.change;
END;
CREATE TRIGGER IF NOT EXISTS message_updates_delete AFTER DELETE ON messages
BEGIN
  DELETE FROM message_updates WHERE message_rowid = OLD.rowid
    AND change < (SELECT MAX(change) FROM message_updates);
END;
CREATE TRIGGER IF NOT EXISTS message_updates_replace BEFORE INSERT ON messages
WHEN EXISTS (SELECT 1 FROM messages WHERE id = NEW.id)
  OR (NEW.idempotency_key IS NOT NULL AND EXISTS (SELECT 1 FROM messages WHERE idempotency_key = NEW.idempotency_key))
BEGIN
  INSERT INTO message_updates (message_rowid, change)
  SELECT rowid, (SELECT COALESCE(MAX(change), 0) + 1 FROM message_updates) FROM messages
  WHERE id = NEW.id OR (NEW.idempotency_key IS NOT NULL AND idempotency_key = NEW.idempotency_key)
  ON CONFLICT (message_rowid) DO UPDATE SET change = excluded.change;
END;
)sql";

}  // namespace

Status ensure_conversation_changes(DbConnection& connection) {
  std::string sql = change_feed_table_sql(kFeed);
  const auto trigger = [&](std::string_view name, std::string_view event, std::string_view key) {
    sql += change_feed_trigger_sql(kFeed, name, event, key);
  };
  trigger("conversation_insert", "INSERT ON conversations", "NEW.id");
  trigger("conversation_update", "UPDATE ON conversations", "NEW.id");
  trigger("conversation_update_id", "UPDATE OF id ON conversations WHEN OLD.id IS NOT NEW.id", "OLD.id");
  trigger("conversation_delete", "DELETE ON conversations", "OLD.id");
  trigger("message_insert", "INSERT ON messages", "NEW.conversation_id");
  trigger("message_update", "UPDATE ON messages", "NEW.conversation_id");
  trigger("message_update_conversation",
          "UPDATE OF conversation_id ON messages WHEN OLD.conversation_id IS NOT NEW.conversation_id",
          "OLD.conversation_id");
  trigger("message_delete", "DELETE ON messages", "OLD.conversation_id");
  sql += kMessageReplaceSql;
  sql += kMessageReplaceChangeSql;
  sql += kMessageTailCutsSql;
  sql += kMessageRemovalsSql;
  sql += kMessageUpdatesSql;
  auto done = run_sql_batch(connection, sql);
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
