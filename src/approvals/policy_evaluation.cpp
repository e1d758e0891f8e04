#include "approvals/policy_evaluation.h"

#include "approvals/approval_kind.h"
#include "approvals/approval_policy.h"
#include "approvals/policy_facts.h"
#include "approvals/policy_payload.h"
#include "approvals/workflow_local_effect.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "db/audit_writer.h"

namespace lumora::approvals {
namespace {

constexpr std::string_view kDecideTaskSql =
    "UPDATE workflow_tasks SET status = ?2, approved_by = ?3, approved_at = ?4, error_message = ?5, "
    "updated_at = ?4 WHERE id = ?1 AND status = 'PENDING_APPROVAL'";

// What a policy's task types are compared with, worked out once for all the
// policies of an evaluation.
struct TaskKind {
  std::string kind;
  bool requires_prescription = false;
};

TaskKind task_kind_of(const PolicyTaskFacts& facts) {
  const std::optional<std::string_view> platform =
      facts.platform ? std::optional<std::string_view>(*facts.platform) : std::nullopt;
  return TaskKind{.kind = approvals::approval_kind_for_task(facts.task_type, platform, &facts.payload),
                  .requires_prescription = task_requires_prescription(facts.task_type, facts.payload)};
}

// `kinds` are task types in their canonical kind spelling.
bool kinds_take_in(const std::vector<std::string>& kinds, const TaskKind& task) {
  if (kinds.empty()) return true;
  for (const std::string& wanted : kinds) {
    if (wanted == approvals::kAnyApprovalKind || wanted == task.kind) return true;
    if (wanted == "listing_task" && (task.kind == "product_listing" || task.kind == "product_unlisting")) return true;
    if ((wanted == "compliance_audit" || wanted == "prescription_review") && task.requires_prescription) return true;
  }
  return false;
}

// The first enabled policy that fits, with the decision its action reads as.
// Each field of the task is read once for all the policies.
PolicyEvaluation choose_policy(const std::vector<PreparedPolicy>& policies, const PolicyTaskFacts& facts) {
  const TaskKind task = task_kind_of(facts);
  // A task whose approval is a click on the platform's own page is
  // submitted there only by its approval channel or at the seller's review:
  // approved by a policy, it would stay approved, never submitted and never
  // executable.
  const bool page_approval = names_platform_action(facts.payload);
  TaskFieldValues values(facts);
  for (const PreparedPolicy& policy : policies) {
    if (!policy.row.enabled) continue;
    // Read as stored, a damaged policy would fit every task (no types, no
    // conditions) and decide what its seller limited it from deciding,
    // such as the address of an order already shipped: whether it fits is
    // not known, so a person decides.
    if (policy.row.unreadable) return {};
    if (!kinds_take_in(policy.kinds, task)) continue;
    const ConditionFit fit = policy.conditions.fit(values);
    if (fit == ConditionFit::kNo) continue;
    const auto action = parse_policy_action(policy.row.action);
    if (!action) return {};
    // An approving policy passes such a task over; the next fitting policy,
    // or else a person, decides it.
    if (page_approval && *action == ApprovalPolicyAction::kAutoApprove) continue;
    // A refund whose amount cannot be read is neither inside a small-refund
    // limit nor outside a large-refund one: passed over, it would fall to a
    // later policy such as "the rest are approved". A person decides.
    if (fit == ConditionFit::kUnknown) return {};
    return PolicyEvaluation{.policy_id = policy.row.id, .decision = *action};
  }
  return {};
}

Status apply_decision(db::DbConnection& connection, std::string_view task_id, const PolicyEvaluation& evaluation) {
  const std::string now = now_text();
  const bool approve = evaluation.decision == ApprovalPolicyAction::kAutoApprove;
  const std::string& policy_id = *evaluation.policy_id;
  const db::SqlValue error_message =
      approve ? db::SqlValue() : db::SqlValue("策略自动拒绝（" + policy_id + "）");
  const std::int64_t changed = LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, kDecideTaskSql,
      {task_id, approve ? "APPROVED" : "REJECTED", "policy:" + policy_id, now, error_message})));
  if (changed == 0) return fail("任务 " + std::string(task_id) + " 当前不是待审批状态");
  return {};
}

// The chosen policy's decision applied to the task and the audit event.
Result<PolicyEvaluation> decide_and_record(db::DbConnection& connection, std::string_view task_id,
                                           const PolicyEvaluation& evaluation) {
  const bool automatic = evaluation.decision != ApprovalPolicyAction::kHuman;
  if (automatic) LUMORA_TRY(apply_decision(connection, task_id, evaluation));

  json::Object detail;
  detail["action"] = json::Value(policy_action_text(evaluation.decision));
  detail["matched"] = json::Value(evaluation.policy_id.has_value());
  detail["policyId"] = evaluation.policy_id ? json::Value(*evaluation.policy_id) : json::Value();
  detail["statusChanged"] = json::Value(automatic);
  LUMORA_TRY(db::write_audit_event(connection, "approval_policy.evaluated", "workflow_task", task_id,
                                   json::Value(std::move(detail))));
  return evaluation;
}

}  // namespace

bool policy_applies_to_task(const std::vector<std::string>& task_types, const PolicyTaskFacts& facts) {
  return task_types.empty() || kinds_take_in(approval_kinds_of(task_types), task_kind_of(facts));
}

Result<PolicyEvaluation> evaluate_policies_for_task(db::DbConnection& connection, std::string_view task_id,
                                                    ApprovalPolicyCache& cache) {
  const PolicyTaskFacts facts = LUMORA_TRY(load_policy_task_facts(connection, task_id));
  const KeptPolicies policies = LUMORA_TRY(cache.policies(connection));
  return decide_and_record(connection, task_id, choose_policy(*policies, facts));
}

Result<PolicyEvaluation> evaluate_policies_for_task(db::DbConnection& connection, std::string_view task_id) {
  const PolicyTaskFacts facts = LUMORA_TRY(load_policy_task_facts(connection, task_id));
  const auto policies = prepare_policies(LUMORA_TRY(approvals::load_approval_policies(connection)));
  return decide_and_record(connection, task_id, choose_policy(policies, facts));
}

}  // namespace lumora::approvals
