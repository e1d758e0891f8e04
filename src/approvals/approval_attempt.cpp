/*
 * Moves a workflow task through the states around a page click that cannot be repeated. Recording
 * an attempt takes the task from APPROVED to EXECUTING before the click, releasing it goes back
 * when nothing was clicked, and the hand-over ends what was left EXECUTING as FAILED. Each update
 * names the status it expects in its WHERE clause, so a task that moved meanwhile is left alone.
 * Callers recording an operator's attempt must put approval_run_id() under "runId" in the detail:
 * without it, the hand-over takes a running attempt for a stopped one.
 */
#include "approvals/approval_attempt.h"

#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/ids.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "db/transaction_writes.h"

namespace lumora::approvals {
namespace {

// Status and approver are tested in the statement that changes them, so of two callers racing for
// one task only one sees a changed count of 1.
constexpr std::string_view kMarkStartedSql =
    "UPDATE workflow_tasks SET status = 'EXECUTING', updated_at = ?1 "
    "WHERE id = ?2 AND status = 'APPROVED' AND approved_by = ?3";

constexpr std::string_view kReleaseSql =
    "UPDATE workflow_tasks SET status = 'APPROVED', updated_at = ?1 WHERE id = ?2 AND status = 'EXECUTING'";

// The channel's tasks whose page action was started and never recorded an
// outcome (every outcome moves the task off EXECUTING in the transaction
// that writes it). The payload came from a platform's event: its members
// are read as texts whatever they hold, so one odd value never keeps every
// stopped attempt from its hand-over.
constexpr std::string_view kInterruptedSql =
    "SELECT t.id, COALESCE(t.account_id, ''), "
    "COALESCE(CASE WHEN json_valid(t.payload_json) "
    "THEN CAST(json_extract(t.payload_json, '$.approval_channel_id') AS TEXT) END, ''), "
    "COALESCE(CASE WHEN json_valid(t.payload_json) "
    "THEN CAST(json_extract(t.payload_json, '$.platform_action.orderId') AS TEXT) END, ''), "
    "t.approved_by = ?2 "
    "FROM workflow_tasks t WHERE t.status = 'EXECUTING' AND (?1 IS NULL OR t.id = ?1) AND ("
    "(t.approved_by GLOB 'channel:*' "
    "AND EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'platform.approval_action_started' "
    "AND a.entity_id = t.id)) "
    "OR (t.approved_by = ?2 AND EXISTS (SELECT 1 FROM audit_events a "
    "WHERE a.action = 'platform.approval_action_started' AND a.entity_id = t.id "
    "AND json_valid(a.detail_json) AND json_extract(a.detail_json, '$.runId') IS NOT ?3))) "
    "ORDER BY t.rowid";

constexpr std::string_view kHandOverSql =
    "UPDATE workflow_tasks SET status = 'FAILED', error_message = ?1, updated_at = ?2 "
    "WHERE id = ?3 AND status = 'EXECUTING'";

struct InterruptedAttempt {
  std::string task_id;
  std::string account_id;
  std::string channel_id;
  std::string order_id;
  // Chooses the error text: kInterruptedReviewError when the approver was kReviewApprover, else
  // kInterruptedApprovalError.
  bool seller_approved = false;
};

db::DbResult<InterruptedAttempt> read_interrupted(const db::Row& row) {
  InterruptedAttempt attempt;
  attempt.task_id = LUMORA_TRY(row.column_text(0));
  attempt.account_id = LUMORA_TRY(row.column_text(1));
  attempt.channel_id = LUMORA_TRY(row.column_text(2));
  attempt.order_id = LUMORA_TRY(row.column_text(3));
  attempt.seller_approved = LUMORA_TRY(row.column_int(4)) != 0;
  return attempt;
}

// The FAILED status and its audit event share one transaction, so neither is stored without the
// other.
Status hand_over(db::DbConnection& connection, const InterruptedAttempt& attempt) {
  const std::string_view error = attempt.seller_approved ? kInterruptedReviewError : kInterruptedApprovalError;
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  // The attempt was read before this transaction began, so the changed count, not the earlier
  // read, decides whether the task is still EXECUTING.
  const std::int64_t changed = LUMORA_TRY(db::with_error_text(
      db::execute_sql(connection, kHandOverSql, {error, now_text(), attempt.task_id})));
  // Recorded meanwhile (or handed over already): nothing left to hand over.
  if (changed != 1) return {};
  LUMORA_TRY(db::write_audit_event(connection, kApprovalActionInterruptedAction, "workflow_task", attempt.task_id,
                                   json::Value::object({{"accountId", json::Value(attempt.account_id)},
                                                        {"automaticRetry", json::Value(false)},
                                                        {"channelId", json::Value(attempt.channel_id)},
                                                        {"error", json::Value(error)},
                                                        {"orderId", json::Value(attempt.order_id)}})));
  return db::with_error_text(transaction.commit());
}

}  // namespace

std::string approval_run_id() {
  // Drawn again in a forked child, which is a run of its own.
  static std::mutex mutex;
  // No process sees 0 as its own id, so the first call draws an id.
  static pid_t drawn_in = 0;
  static std::string run;
  std::lock_guard lock(mutex);
  if (drawn_in != ::getpid()) {
    drawn_in = ::getpid();
    run = new_row_id("run-");
  }
  // The copy is made while the lock is still held, so no other thread can be replacing the string
  // meanwhile.
  return run;
}

Status record_approval_attempt(db::DbConnection& connection, std::string_view task_id, std::string_view approver,
                               const json::Value& detail) {
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const std::int64_t marked =
      LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kMarkStartedSql, {now_text(), task_id, approver})));
  if (marked != 1) return fail("审批任务已不是待本通道提交的状态");
  LUMORA_TRY(db::write_audit_event(connection, kApprovalActionStartedAction, "workflow_task", task_id, detail));
  // The page may be touched only after this commit has succeeded: a click made earlier would leave
  // no trace if the process stopped, and could be repeated after a restart.
  return db::with_error_text(transaction.commit());
}

// A task that has left EXECUTING matches no row and keeps its status; the returned Status does not
// tell whether a row matched.
Status release_approval_attempt(db::DbConnection& connection, std::string_view task_id) {
  return db::execute(connection, kReleaseSql, {now_text(), task_id});
}

void hand_over_interrupted_approvals(db::DbConnection& connection, std::optional<std::string_view> task_id) {
  // A null parameter switches the query's task filter off, so all interrupted attempts are found.
  const db::SqlValue only = task_id ? db::SqlValue(*task_id) : db::SqlValue(nullptr);
  // An operator's event without a "runId" also counts as another run's, since SQL's IS NOT treats
  // NULL as different from the current id.
  const auto stopped =
      db::query_rows(connection, kInterruptedSql, {only, kReviewApprover, approval_run_id()}, read_interrupted);
  if (!stopped) return;
  // Each attempt is handed over on its own, so one that fails does not hold back those after it.
  for (const InterruptedAttempt& attempt : *stopped) (void)hand_over(connection, attempt);
}

}  // namespace lumora::approvals
