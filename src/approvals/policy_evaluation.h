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

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::approvals {

// "auto_approve", "auto_reject", "human".
enum class ApprovalPolicyAction : std::uint8_t { kAutoApprove, kAutoReject, kHuman };
std::string_view policy_action_text(ApprovalPolicyAction action);

struct PolicyEvaluation {
  std::optional<std::string> policy_id;  // none when no policy decided
  ApprovalPolicyAction decision = ApprovalPolicyAction::kHuman;
};

// Decides the task with the given id (used unchanged); "任务 {} 不存在" when
// there is none.
Result<PolicyEvaluation> evaluate_policies_for_task(db::DbConnection& connection, std::string_view task_id);

}  // namespace lumora::approvals
