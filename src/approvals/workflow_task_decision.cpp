/*
 * Moves one task out of PENDING_APPROVAL with a single conditional UPDATE and records the change
 * in the audit log, both in one immediate transaction. The update's row count tells whether this
 * decision won; the stored status is read only when it did not, to word the error.
 */
#include "approvals/workflow_task_decision.h"

#include "common/json/value.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"

namespace lumora::approvals {
namespace {

// A rejection fills approved_at with its time as well, so that column alone does not mean
// approved; approved_by is NULL for a rejection.
constexpr std::string_view kDecideSql =
    "UPDATE workflow_tasks SET status = ?1, approved_by = ?2, approved_at = ?3, error_message = ?4, "
    "updated_at = ?3 WHERE id = ?5 AND status = 'PENDING_APPROVAL'";
constexpr std::string_view kStatusSql = "SELECT status FROM workflow_tasks WHERE id = ?1";

constexpr std::string_view kNoReasonText = "人工拒绝，未提供原因";

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (text && !is_blank(*text)) return text;
  return std::nullopt;
}

}  // namespace

Status decide_workflow_task(db::DbConnection& connection, std::string_view task_id, std::string_view status,
                            const std::optional<std::string>& approver, const std::optional<std::string>& reason) {
  const bool approve = status == "APPROVED";
  if (!approve && status != "REJECTED") return fail("非法的审批状态");
  // Exactly one of these two is set below. The other is bound as NULL, so an approval also clears
  // an earlier error_message.
  std::optional<std::string> approved_by;
  std::optional<std::string> error_message;
  if (approve) approved_by = non_blank(approver).value_or("operator");
  else error_message = non_blank(reason).value_or(std::string(kNoReasonText));

  const std::string now = now_text();
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const std::int64_t changed = LUMORA_TRY(db::with_error_text(
      db::execute_sql(connection, kDecideSql, {status, approved_by, now, error_message, task_id})));
  // Zero rows means either a task already decided or an unknown id, and the read tells them apart.
  // The write lock is still held, so the status reported is the one that blocked the update.
  if (changed == 0) {
    const auto current = LUMORA_TRY(db::query_optional_row(connection, kStatusSql, {task_id}, db::text_column0));
    if (current) return fail("任务当前状态为 " + *current + "，不能审批");
    return fail("任务 " + std::string(task_id) + " 不存在");
  }
  // "from" can be a constant because the update matches no other status.
  LUMORA_TRY(db::write_audit_event(
      connection, "workflow_task.status_changed", "workflow_task", task_id,
      json::Value::object({{"from", "PENDING_APPROVAL"},
                           {"reason", error_message ? json::Value(*error_message) : json::Value()},
                           {"to", status}})));
  return db::with_error_text(transaction.commit());
}

}  // namespace lumora::approvals
