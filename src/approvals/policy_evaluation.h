// Whether an approval policy decides a workflow task before a person sees
// it: the facts of the task (its row, platform and sellable stock), the
// first enabled policy in priority order whose task types and conditions
// fit, the automatic decision applied to the task row, and one
// "approval_policy.evaluated" audit event per evaluation.
//
// Runs on the caller's connection inside the caller's open transaction and
// never begins, commits or rolls back: on an error the caller rolls back, so
// an evaluation takes full effect or none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/approval_policy_cache.h"
#include "approvals/policy_action.h"
#include "approvals/policy_conditions.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::approvals {

struct PolicyEvaluation {
  std::optional<std::string> policy_id;  // none when no policy decided
  ApprovalPolicyAction decision = ApprovalPolicyAction::kHuman;
};

// Decides the task with the given id (used unchanged); "任务 {} 不存在" when
// there is none.
//
// Policies are tried highest priority first, then most recently updated,
// then by id; the first enabled one whose task types and conditions fit
// decides, and one whose stored action is none of the three counts as no
// policy. An automatic decision moves the task, still PENDING_APPROVAL, to
// APPROVED or REJECTED with approved_by "policy:<id>"; a task another
// writer decided first fails with "任务 {} 当前不是待审批状态". Other
// failures are the database's texts.
Result<PolicyEvaluation> evaluate_policies_for_task(db::DbConnection& connection, std::string_view task_id);
// The same with the policies kept by `cache` (read again only when the
// policy table changed), as the commands evaluate.
Result<PolicyEvaluation> evaluate_policies_for_task(db::DbConnection& connection, std::string_view task_id,
                                                    ApprovalPolicyCache& cache);

// Whether a policy's task types take in the task: an empty list, "*", the
// task's approval kind, "listing_task" for listing and unlisting kinds, and
// "compliance_audit" or "prescription_review" for any task about a
// prescription. Entries are compared in their canonical kind spelling.
bool policy_applies_to_task(const std::vector<std::string>& task_types, const PolicyTaskFacts& facts);

}  // namespace lumora::approvals
