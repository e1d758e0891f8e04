#include "db/schema/manual_reply_intents_table.h"

#include <cstdint>
#include <string_view>

#include "db/schema/schema_batch.h"

namespace lumora::db {
namespace {

constexpr std::string_view kTableExistsSql =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'manual_reply_intents')";

// intent: the buyer message's intent as its enumeration text, '' when no
// buyer message came before the reply, NULL until it is read. The index
// serves both the look-up of one conversation's intent and the rows not
// read yet.
constexpr std::string_view kManualReplyIntentsTable = R"sql(
CREATE TABLE IF NOT EXISTS manual_reply_intents (
  message_id TEXT PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
  conversation_id TEXT NOT NULL,
  intent TEXT
);
CREATE INDEX IF NOT EXISTS idx_manual_reply_intents_intent ON manual_reply_intents(intent, conversation_id);
CREATE TABLE IF NOT EXISTS manual_reply_intent_reading (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  fingerprint TEXT NOT NULL
);
CREATE TRIGGER IF NOT EXISTS manual_reply_intent_added AFTER INSERT ON messages
WHEN NEW.direction = 'OUTBOUND' AND NEW.source = 'MANUAL' AND NEW.id IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO manual_reply_intents (message_id, conversation_id, intent)
  VALUES (NEW.id, NEW.conversation_id, NULL);
END;
)sql";

constexpr std::string_view kStoredManualRepliesSql = R"sql(
INSERT OR IGNORE INTO manual_reply_intents (message_id, conversation_id, intent)
SELECT id, conversation_id, NULL FROM messages
WHERE direction = 'OUTBOUND' AND source = 'MANUAL' AND id IS NOT NULL;
)sql";

}  // namespace

Status ensure_manual_reply_intents_table(DbConnection& connection) {
  const std::int64_t existed = LUMORA_TRY(query_count(connection, kTableExistsSql));
  LUMORA_TRY(run_schema_batch(connection, kManualReplyIntentsTable));
  if (existed != 0) return {};
  return run_schema_batch(connection, kStoredManualRepliesSql);
}

}  // namespace lumora::db
