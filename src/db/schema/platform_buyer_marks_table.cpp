/*
 * Keeps a table of marked conversations current through triggers, and catches up on stored rows
 * once. The entry point first asks what the file already holds, then creates whatever is missing,
 * then picks at most one catch-up statement from those earlier answers. The trigger texts are put
 * together from macros at compile time, so the insert and update triggers of one table share the
 * same body.
 */
#include "db/schema/platform_buyer_marks_table.h"

#include <cstdint>
#include <string_view>

#include "db/schema/schema_batch.h"

namespace lumora::db {
namespace {

// Answers 0 or 1. It means something only before the batch, because afterwards the table exists in
// every file.
constexpr std::string_view kTableExistsSql =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'platform_buyer_conversations')";
constexpr std::string_view kDeleteTriggerExistsSql =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'trigger' "
    "AND name = 'platform_buyer_conversation_deleted')";

// Each trigger's insert names the mark only when it is missing, so that no
// conflict arises whatever the conflict handling of the statement that fired
// it. A task's message is found through its id ("task-customer-" is 14
// characters long).
#define LUMORA_MARK_CONVERSATION_OF_TASK                                                          \
  "INSERT INTO platform_buyer_conversations (conversation_id) SELECT m.conversation_id FROM messages m " \
  "WHERE m.id = substr(NEW.id, 15) AND NEW.id = 'task-customer-' || m.id AND m.direction = 'INBOUND' "  \
  "AND m.conversation_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM platform_buyer_conversations p "     \
  "WHERE p.conversation_id = m.conversation_id);\n"
// Used as a WHEN condition, so the trigger body runs only for a row that already has its task. For
// message 42 that is a task 'task-customer-42' whose source is 'platform_message'.
#define LUMORA_PLATFORM_BUYER_MESSAGE                                                                 \
  "NEW.direction = 'INBOUND' AND NEW.conversation_id IS NOT NULL AND EXISTS (SELECT 1 FROM tasks t " \
  "WHERE t.id = 'task-customer-' || NEW.id AND t.source = 'platform_message')"
// Relies on the WHEN condition to keep NULL out: SQLite allows NULL in a TEXT primary key, and NOT
// EXISTS with an equality never finds a NULL row, so each firing would add another.
#define LUMORA_MARK_CONVERSATION_OF_MESSAGE                                                          \
  "INSERT INTO platform_buyer_conversations (conversation_id) SELECT NEW.conversation_id "          \
  "WHERE NOT EXISTS (SELECT 1 FROM platform_buyer_conversations p WHERE p.conversation_id = "       \
  "NEW.conversation_id);\n"

// IF NOT EXISTS goes by name alone: an edited trigger body under the same name does not reach a
// file that already has that trigger.
constexpr std::string_view kPlatformBuyerMarksTable =
    "CREATE TABLE IF NOT EXISTS platform_buyer_conversations (conversation_id TEXT PRIMARY KEY);\n"
    "CREATE TRIGGER IF NOT EXISTS platform_buyer_task_added AFTER INSERT ON tasks "
    "WHEN NEW.source = 'platform_message' BEGIN\n" LUMORA_MARK_CONVERSATION_OF_TASK "END;\n"
    "CREATE TRIGGER IF NOT EXISTS platform_buyer_task_changed AFTER UPDATE OF id, source ON tasks "
    "WHEN NEW.source = 'platform_message' BEGIN\n" LUMORA_MARK_CONVERSATION_OF_TASK "END;\n"
    "CREATE TRIGGER IF NOT EXISTS platform_buyer_message_added AFTER INSERT ON messages "
    "WHEN " LUMORA_PLATFORM_BUYER_MESSAGE " BEGIN\n" LUMORA_MARK_CONVERSATION_OF_MESSAGE "END;\n"
    "CREATE TRIGGER IF NOT EXISTS platform_buyer_message_changed AFTER UPDATE OF id, conversation_id, direction "
    "ON messages WHEN " LUMORA_PLATFORM_BUYER_MESSAGE " BEGIN\n" LUMORA_MARK_CONVERSATION_OF_MESSAGE "END;\n"
    "CREATE TRIGGER IF NOT EXISTS platform_buyer_conversation_deleted AFTER DELETE ON conversations BEGIN\n"
    "DELETE FROM platform_buyer_conversations WHERE conversation_id = OLD.id;\nEND;\n";

#undef LUMORA_MARK_CONVERSATION_OF_TASK
#undef LUMORA_PLATFORM_BUYER_MESSAGE
#undef LUMORA_MARK_CONVERSATION_OF_MESSAGE

// The platform tasks are walked, each message found by its id.
constexpr std::string_view kStoredPlatformBuyersSql = R"sql(
INSERT OR IGNORE INTO platform_buyer_conversations (conversation_id)
SELECT DISTINCT m.conversation_id FROM tasks t JOIN messages m ON m.id = substr(t.id, 15)
WHERE t.source = 'platform_message' AND t.id = 'task-customer-' || m.id AND m.direction = 'INBOUND'
  AND m.conversation_id IS NOT NULL;
)sql";

// The marks of conversations deleted before their marks went with them (a
// removed store's purged history).
constexpr std::string_view kDeleteOrphanMarksSql = R"sql(
DELETE FROM platform_buyer_conversations
WHERE NOT EXISTS (SELECT 1 FROM conversations c WHERE c.id = platform_buyer_conversations.conversation_id);
)sql";

}  // namespace

Status ensure_platform_buyer_marks_table(DbConnection& connection) {
  // Both questions come before the batch, which would turn either answer into 1.
  const std::int64_t existed = LUMORA_TRY(query_count(connection, kTableExistsSql));
  const std::int64_t deletes_marks = LUMORA_TRY(query_count(connection, kDeleteTriggerExistsSql));
  LUMORA_TRY(run_schema_batch(connection, kPlatformBuyerMarksTable));
  // Tested first, since on a new file both counts are 0 and the stored messages need marking.
  // Later runs find the table and skip this fill, so the creation and the fill belong in one
  // transaction.
  if (existed == 0) return run_schema_batch(connection, kStoredPlatformBuyersSql);
  // The new trigger sees only deletions from now on, so marks left by earlier ones are removed
  // here once.
  if (deletes_marks == 0) return run_schema_batch(connection, kDeleteOrphanMarksSql);
  return {};
}

}  // namespace lumora::db
