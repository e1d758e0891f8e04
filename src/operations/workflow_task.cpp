/*
 * Lists every workflow task by running one fixed query and mapping each row, by column position,
 * to a record. Enumerations and JSON go through lenient parsers, so an odd text there does not
 * cost the caller the list, whereas a column that cannot be read does.
 */
#include "operations/workflow_task.h"

#include <string_view>

#include "db/invalid_json_placeholder.h"
#include "db/row_list.h"

namespace lumora::operations {
namespace {

// The reader's indexes 0 to 16 follow this column order. The id settles ties between equal
// updated_at values.
constexpr std::string_view kListWorkflowTasksSql =
    "SELECT id, task_type, status, risk_level, store_id, conversation_id, account_id, "
    "idempotency_key, payload_json, result_json, error_message, requested_by, approved_by, "
    "created_at, updated_at, approved_at, executed_at FROM workflow_tasks "
    "ORDER BY updated_at DESC, id";

// Columns read with column_optional_text may be NULL and then leave the field empty; those read
// with column_text must hold text.
db::DbResult<WorkflowTask> read_workflow_task_row(const db::Row& row) {
  WorkflowTask task;
  task.id = LUMORA_TRY(row.column_text(0));
  task.task_type = parse_workflow_task_type(LUMORA_TRY(row.column_text(1)));
  task.status = parse_workflow_status(LUMORA_TRY(row.column_text(2)));
  task.risk_level = parse_workflow_risk_level(LUMORA_TRY(row.column_text(3)));
  task.store_id = LUMORA_TRY(row.column_optional_text(4));
  task.conversation_id = LUMORA_TRY(row.column_optional_text(5));
  task.account_id = LUMORA_TRY(row.column_optional_text(6));
  task.idempotency_key = LUMORA_TRY(row.column_optional_text(7));
  // Both JSON columns must hold text even when there is nothing to tell: a NULL result_json fails
  // the read before the parser's fallback can apply.
  task.payload = db::parse_stored_json(LUMORA_TRY(row.column_text(8)));
  task.result = db::parse_stored_json(LUMORA_TRY(row.column_text(9)));
  task.error_message = LUMORA_TRY(row.column_optional_text(10));
  task.requested_by = LUMORA_TRY(row.column_text(11));
  task.approved_by = LUMORA_TRY(row.column_optional_text(12));
  task.created_at = LUMORA_TRY(row.column_text(13));
  task.updated_at = LUMORA_TRY(row.column_text(14));
  task.approved_at = LUMORA_TRY(row.column_optional_text(15));
  task.executed_at = LUMORA_TRY(row.column_optional_text(16));
  return task;
}

}  // namespace

Result<std::vector<WorkflowTask>> list_workflow_tasks(db::DbConnection& connection) {
  return db::query_rows(connection, kListWorkflowTasksSql, read_workflow_task_row);
}

}  // namespace lumora::operations

namespace lumora {
// The single definition behind the header's extern template; other sources link against it instead
// of instantiating the codec themselves.
template struct json::Codec<operations::WorkflowTask>;
}  // namespace lumora
