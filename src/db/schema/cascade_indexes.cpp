/*
 * Builds six indexes in one batch on child columns that name a parent row, and reports failure as
 * the database's error text.
 */
#include "db/schema/cascade_indexes.h"

namespace lumora::db {

Status ensure_cascade_indexes(DbConnection& connection) {
  // IF NOT EXISTS compares only the index name, so a changed column list needs a new name to reach
  // existing files.
  auto done = run_sql_batch(connection, R"sql(
CREATE INDEX IF NOT EXISTS idx_outbox_commands_task ON outbox_commands(task_id);
CREATE INDEX IF NOT EXISTS idx_outbox_execution_logs_task ON outbox_execution_logs(task_id);
CREATE INDEX IF NOT EXISTS idx_customer_feedback_task ON customer_feedback(task_id);
CREATE INDEX IF NOT EXISTS idx_customer_reply_quality_task ON customer_reply_quality(task_id);
CREATE INDEX IF NOT EXISTS idx_customer_reply_quality_plan ON customer_reply_quality(plan_id);
CREATE INDEX IF NOT EXISTS idx_workflow_tasks_conversation ON workflow_tasks(conversation_id);
)sql");
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
