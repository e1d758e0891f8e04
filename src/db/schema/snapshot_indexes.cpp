/*
 * Joins six index definitions over messages into one SQL batch and runs it on the caller's
 * connection, returning the database's text if it fails.
 */
#include "db/schema/snapshot_indexes.h"

#include <string>

namespace lumora::db {

Status ensure_snapshot_indexes(DbConnection& connection) {
  // The first literal stops after WHERE, so the spliced condition completes the statement. IF NOT
  // EXISTS goes by name alone: a changed condition does not rebuild an index already stored.
  const std::string sql = R"sql(
CREATE INDEX IF NOT EXISTS idx_messages_created ON messages(created_at);
CREATE INDEX IF NOT EXISTS idx_messages_conversation_status ON messages(conversation_id, status);
CREATE INDEX IF NOT EXISTS idx_messages_conversation_direction ON messages(conversation_id, direction);
CREATE INDEX IF NOT EXISTS idx_messages_auto_sent ON messages(conversation_id, created_at)
  WHERE direction = 'OUTBOUND' AND status = 'SENT' AND source <> 'MANUAL';
CREATE INDEX IF NOT EXISTS idx_messages_learning ON messages(created_at) WHERE )sql" +
                          std::string(kLearningMessagesCondition) +
                          ";\nCREATE INDEX IF NOT EXISTS idx_messages_learning_answers ON messages(conversation_id, "
                          "created_at) WHERE " +
                          std::string(kLearningAnswerCondition) + ";\n";
  auto done = run_sql_batch(connection, sql);
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
