/*
 * Lists, saves, deletes and evaluates approval policies, each command opening its own connection
 * and finally moving it into the operations snapshot that answers the caller. The three commands
 * that change data do so inside one immediate transaction, so a check and the writes that rest on
 * it see the same state. The commit comes before the connection is handed over, so the snapshot is
 * read after the change. A failing step returns early through LUMORA_TRY and never reaches the
 * commit.
 */
#include "approvals/policy_commands.h"

#include "approvals/policy_evaluation.h"
#include "approvals/policy_validation.h"
#include "approvals/workflow_task_creation.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/row_readers.h"
#include "db/seed/approval_policies.h"
#include "db/transaction_writes.h"
#include "pipeline/store_scope.h"

namespace lumora::approvals {
namespace {

// Parameter ?9 fills both created_at and updated_at on insert. The conflict branch leaves
// created_at out, which is what keeps the first saving time when a policy is saved again.
constexpr std::string_view kUpsertPolicySql =
    "INSERT INTO approval_policies (id, name, enabled, priority, action, task_types_json, conditions_json, note, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, enabled = excluded.enabled, "
    "priority = excluded.priority, action = excluded.action, task_types_json = excluded.task_types_json, "
    "conditions_json = excluded.conditions_json, note = excluded.note, updated_at = excluded.updated_at";
constexpr std::string_view kDeletePolicySql = "DELETE FROM approval_policies WHERE id = ?1";
constexpr std::string_view kTaskStatusSql = "SELECT status, payload_json FROM workflow_tasks WHERE id = ?1";
constexpr std::string_view kChannelTaskText =
    "该任务由平台审批通道的自动审核开关决定，不能按审批策略评估";

struct WaitingTask {
  std::string status;
  std::string payload_json;
};

// Reads columns by position, so the order must follow the select list of kTaskStatusSql: status
// first, then payload_json.
db::DbResult<WaitingTask> read_waiting_task(const db::Row& row) {
  return WaitingTask{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_text(1))};
}

Result<db::DbConnection> open_connection(command::CommandContext& context) {
  return db::open_database(context.state().db_path());
}

}  // namespace

Result<command::SnapshotAnswer> list_approval_policies(command::CommandContext& context) {
  auto connection = LUMORA_TRY(open_connection(context));
  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> upsert_approval_policy(command::CommandContext& context,
                                                              UpsertApprovalPolicyInput input) {
  const ValidatedPolicy policy = LUMORA_TRY(validate_policy_input(input));
  auto connection = LUMORA_TRY(open_connection(context));
  // A given id that the table lacks is no error: the upsert then inserts a new policy under that
  // id.
  const std::string id = input.id ? *input.id : new_policy_id();
  const std::string now = now_text();
  const std::string_view action = policy_action_text(policy.action);

  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, kUpsertPolicySql,
      {id, policy.name, input.enabled, policy.priority, action, pipeline::string_list_to_json(policy.task_types),
       json::to_text(policy.conditions), trim(input.note), now})));
  // The event carries the validated values that were stored, together with the enabled flag; the
  // note is not part of it.
  LUMORA_TRY(db::write_audit_event(connection, "approval_policy.upserted", "approval_policy", id,
                                   json::Object{{"name", policy.name},
                                                {"enabled", input.enabled},
                                                {"priority", policy.priority},
                                                {"action", action},
                                                {"taskTypes", pipeline::string_list_value(policy.task_types)},
                                                {"conditions", policy.conditions}}));
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> delete_approval_policy(command::CommandContext& context, std::string policy_id) {
  auto connection = LUMORA_TRY(open_connection(context));
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const std::int64_t deleted =
      LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kDeletePolicySql, {policy_id})));
  // The row count of the DELETE serves as the existence check. Returning here means an unknown id
  // leaves neither a deletion mark nor an audit event.
  if (deleted == 0) return fail("审批策略 " + policy_id + " 不存在");
  // A deleted built-in automatic approval must not come back at the next start.
  LUMORA_TRY(db::remember_deleted_policy(connection, policy_id));
  LUMORA_TRY(db::write_audit_event(connection, "approval_policy.deleted", "approval_policy", policy_id,
                                   json::Object{{"deleted", true}}));
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> evaluate_approval_policy(command::CommandContext& context, std::string task_id) {
  auto connection = LUMORA_TRY(open_connection(context));
  // The write lock is taken before the status is read, so no other connection can move the task
  // out of PENDING_APPROVAL between the test below and the evaluation.
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  auto task = LUMORA_TRY(db::query_optional_row(connection, kTaskStatusSql, {task_id}, read_waiting_task));
  if (!task) return fail("任务 " + task_id + " 不存在");
  if (task->status != "PENDING_APPROVAL") return fail("任务当前状态为 " + task->status + "，只能评估待审批任务");
  const auto payload = json::parse(task->payload_json);
  // Comes after the status test, so a channel task that is no longer waiting gets the status
  // message instead of this one.
  if (payload && raised_by_approval_channel(*payload)) return fail(std::string(kChannelTaskText));
  LUMORA_TRY(evaluate_policies_for_task(connection, task_id, approval_policy_cache(context.state())));
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return command::answer_with_operations_snapshot(std::move(connection));
}

}  // namespace lumora::approvals
