/*
 * Stores a new task, lets the policies decide it and writes the audit event inside one immediate
 * transaction. The insert comes first because the policies are given only the task's id, so its
 * row must already be there. The insert's row count picks the path: one row goes on to the
 * policies, none means the key is taken and leads to the current holder. An early error return
 * skips the commit, so no part of the work is kept.
 */
#include "approvals/workflow_task_creation.h"

#include <optional>
#include <string_view>

#include "approvals/policy_evaluation.h"
#include "approvals/workflow_task_text.h"
#include "common/ids.h"
#include "common/json/codec.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"

namespace lumora::approvals {
namespace {

// ?10 fills both created_at and updated_at, so a new task starts with equal times. Only a clash on
// idempotency_key is passed over; a clash on another unique column still fails. NULL keys do not
// clash with each other, so tasks without a key are not de-duplicated.
constexpr std::string_view kInsertTaskSql =
    "INSERT INTO workflow_tasks (id, task_type, status, risk_level, store_id, conversation_id, account_id, "
    "idempotency_key, payload_json, result_json, requested_by, created_at, updated_at) "
    "VALUES (?1, ?2, 'PENDING_APPROVAL', ?3, ?4, ?5, ?6, ?7, ?8, '{}', ?9, ?10, ?10) "
    "ON CONFLICT(idempotency_key) DO NOTHING";
constexpr std::string_view kKeyHolderSql = "SELECT id FROM workflow_tasks WHERE idempotency_key = ?1";

WorkflowRiskLevel default_risk(WorkflowTaskType type) {
  return type == WorkflowTaskType::kInventoryAdjust ? WorkflowRiskLevel::kMedium : WorkflowRiskLevel::kHigh;
}

// The defaults stand for a task no policy has touched: no policy id, and approval still required.
struct PolicyOutcome {
  std::optional<std::string> policy_id;
  bool requires_approval = true;
};

Result<PolicyOutcome> apply_policies(db::DbConnection& connection, const std::string& task_id,
                                     const json::Value& payload, ApprovalPolicyCache* cache) {
  // A channel's task keeps the default outcome, so its audit event shows a null policyId and
  // requiresApproval true. For other tasks only a kHuman decision leaves approval required.
  if (raised_by_approval_channel(payload)) return PolicyOutcome{};
  PolicyEvaluation evaluation = LUMORA_TRY(cache ? evaluate_policies_for_task(connection, task_id, *cache)
                                                 : evaluate_policies_for_task(connection, task_id));
  return PolicyOutcome{std::move(evaluation.policy_id), evaluation.decision == ApprovalPolicyAction::kHuman};
}

}  // namespace

bool raised_by_approval_channel(const json::Value& payload) {
  const json::Value* authority = payload.is_object() ? payload.find("approval_authority") : nullptr;
  // A mark that is not text yields an empty optional, which never equals the constant, so such a
  // task goes to the policies like any other.
  return authority != nullptr && authority->string_if() == kChannelSwitchAuthority;
}

Result<WorkflowTaskInsertOutcome> insert_workflow_task(db::DbConnection& connection,
                                                       const CreateWorkflowTaskInput& input,
                                                       ApprovalPolicyCache* cache) {
  // Trimming makes " a1 " and "a1" the same key, so a repeat with stray blanks still meets the
  // first task. A key of blanks alone leaves this empty and is stored as NULL.
  std::optional<std::string> key;
  if (input.idempotency_key) {
    const std::string_view trimmed = trim(*input.idempotency_key);
    if (!trimmed.empty()) key = std::string(trimmed);
  }
  const std::string_view type_text = json::enum_text(input.task_type);
  const std::string_view risk_text = json::enum_text(input.risk_level.value_or(default_risk(input.task_type)));
  const json::Value payload = input.payload.is_null() ? json::Value(json::Object{}) : input.payload;
  const std::string task_id = new_row_id("task-");
  const std::string now = now_text();

  // Immediate mode takes the write lock up front, so no other writer can change the key's holder
  // between the insert and the lookup below.
  auto transaction = LUMORA_TRY(db::with_error_text(db::Transaction::begin(connection, db::Transaction::Mode::kImmediate)));
  const std::int64_t inserted = LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, kInsertTaskSql,
      {task_id, type_text, risk_text, input.store_id, input.conversation_id, input.account_id, key,
       approvals::to_json_text_or_empty(payload), input.requested_by, now})));

  if (inserted == 0) {
    // Only a taken key makes the insert do nothing; without one the read
    // below finds no row and fails.
    const std::string taken_key = key.value_or(std::string());
    const std::string holder = LUMORA_TRY(
        db::with_error_text(db::query_single_row(connection, kKeyHolderSql, {taken_key}, db::text_column0)));
    LUMORA_TRY(db::write_audit_event(connection, "workflow_task.duplicate", "workflow_task", holder,
                                     json::Value::object({{"idempotencyKey", taken_key}})));
    // Committed even though no task was added, because the audit event just written would
    // otherwise be lost.
    LUMORA_TRY(db::with_error_text(transaction.commit()));
    return WorkflowTaskInsertOutcome{WorkflowTaskInsertOutcome::Kind::kDuplicate, holder};
  }

  const PolicyOutcome policy = LUMORA_TRY(apply_policies(connection, task_id, payload, cache));
  LUMORA_TRY(db::write_audit_event(
      connection, "workflow_task.created", "workflow_task", task_id,
      json::Value::object({{"policyId", policy.policy_id ? json::Value(*policy.policy_id) : json::Value()},
                           {"requiresApproval", policy.requires_approval},
                           {"risk", risk_text},
                           {"taskType", type_text}})));
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return WorkflowTaskInsertOutcome{WorkflowTaskInsertOutcome::Kind::kCreated, task_id};
}

}  // namespace lumora::approvals
