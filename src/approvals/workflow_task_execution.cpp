/*
 * Runs one workflow task inside a single transaction: it reads the row, claims it, parses the
 * payload, applies the local effect and records the ending. The effect's two possible outcomes
 * pick the ending, and both endings write the row first and the audit event second. Neither ending
 * commits; the caller does that last, so a failed step leaves nothing behind.
 */
#include "approvals/workflow_task_execution.h"

#include <optional>
#include <string>
#include <variant>

#include "approvals/workflow_local_effect.h"
#include "approvals/workflow_task_text.h"
#include "common/json/text_reader.h"
#include "common/json/value.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"

namespace lumora::approvals {
namespace {

// read_stored_task() reads these columns by position, so the order here and there must change
// together.
constexpr std::string_view kReadTaskSql =
    "SELECT status, task_type, payload_json, store_id FROM workflow_tasks WHERE id = ?1";
// The status condition makes the claim a test as well: a row that is no longer APPROVED gives a
// count of 0 instead of being claimed again.
constexpr std::string_view kClaimSql =
    "UPDATE workflow_tasks SET status = 'EXECUTING', updated_at = ?1 WHERE id = ?2 AND status = 'APPROVED'";
constexpr std::string_view kSucceededSql =
    "UPDATE workflow_tasks SET status = 'SUCCEEDED', result_json = ?1, error_message = NULL, executed_at = ?2, "
    "updated_at = ?2 WHERE id = ?3";
constexpr std::string_view kFailedSql =
    "UPDATE workflow_tasks SET status = 'FAILED', result_json = ?1, error_message = ?2, executed_at = ?3, "
    "updated_at = ?3 WHERE id = ?4";

struct StoredTask {
  std::string status;
  std::string task_type;
  std::string payload_json;
  std::optional<std::string> store_id;
};

db::DbResult<StoredTask> read_stored_task(const db::Row& row) {
  return StoredTask{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_text(1)), LUMORA_TRY(row.column_text(2)),
                    LUMORA_TRY(row.column_optional_text(3))};
}

// Takes the same time text for executed_at and updated_at, and clears error_message. The audit
// event goes through the same connection, so it is kept or rolled back together with the row.
Status finish_succeeded(db::DbConnection& connection, std::string_view task_id, const StoredTask& task,
                        const json::Value& result, const std::string& now) {
  LUMORA_TRY(db::with_error_text(
      db::execute_sql(connection, kSucceededSql, {approvals::to_json_text_or_empty(result), now, task_id})));
  return db::write_audit_event(
      connection, "workflow_task.executed", "workflow_task", task_id,
      json::Value::object({{"localOnly", true}, {"result", result}, {"taskType", task.task_type}}));
}

// The message is stored twice, in the error_message column and under "error" in result_json, so
// readers of either one find the reason.
Status finish_failed(db::DbConnection& connection, std::string_view task_id, const StoredTask& task,
                     const std::string& message, const std::string& now) {
  const json::Value result = json::Value::object({{"error", message}, {"mode", "LOCAL_ONLY"}});
  LUMORA_TRY(db::with_error_text(
      db::execute_sql(connection, kFailedSql, {approvals::to_json_text_or_empty(result), message, now, task_id})));
  return db::write_audit_event(connection, "workflow_task.failed", "workflow_task", task_id,
                               json::Value::object({{"reason", message}, {"taskType", task.task_type}}));
}

}  // namespace

Status execute_workflow_task_on(db::DbConnection& connection, std::string_view task_id) {
  // One time text, taken before the wait for the lock, serves the claim, the effect and the
  // ending.
  const std::string now = now_text();
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const auto task = LUMORA_TRY(db::query_optional_row(connection, kReadTaskSql, {task_id}, read_stored_task));
  if (!task) return fail("任务 " + std::string(task_id) + " 不存在");
  // Tested before the APPROVED check, so a repeated call succeeds without a second effect or audit
  // event. A FAILED task does not pass here and is refused below.
  if (task->status == "SUCCEEDED") return db::with_error_text(transaction.commit());
  if (task->status != "APPROVED") return fail("任务必须先审批通过，当前状态为 " + task->status);

  const std::int64_t claimed =
      LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kClaimSql, {now, task_id})));
  if (claimed != 1) return fail("任务已被其他执行器领取");

  auto payload = json::parse(task->payload_json);
  if (!payload) {
    // An unreadable payload is an ending, not an error of the call: FAILED is committed and the
    // effect is never started.
    LUMORA_TRY(finish_failed(connection, task_id, *task, "任务 payload JSON 无效", now));
    return db::with_error_text(transaction.commit());
  }
  // An error of the effect returns before the commit: the rollback puts the
  // task back to APPROVED with its old times.
  const auto outcome =
      LUMORA_TRY(approvals::execute_workflow_task_locally(connection, task->task_type, *payload, task->store_id, now));
  if (const auto* succeeded = std::get_if<approvals::LocalTaskSucceeded>(&outcome)) {
    LUMORA_TRY(finish_succeeded(connection, task_id, *task, succeeded->result, now));
  } else {
    LUMORA_TRY(finish_failed(connection, task_id, *task, std::get<approvals::LocalTaskRefused>(outcome).message, now));
  }
  return db::with_error_text(transaction.commit());
}

}  // namespace lumora::approvals
