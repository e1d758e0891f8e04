#include "db/schema/snapshot_indexes.h"

namespace lumora::db {

Status ensure_snapshot_indexes(DbConnection& connection) {
  auto done = run_sql_batch(connection, R"sql(
CREATE INDEX IF NOT EXISTS idx_messages_created ON messages(created_at);
CREATE INDEX IF NOT EXISTS idx_messages_conversation_status ON messages(conversation_id, status);
CREATE INDEX IF NOT EXISTS idx_messages_conversation_direction ON messages(conversation_id, direction);
)sql");
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
