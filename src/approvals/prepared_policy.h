// An approval policy as the evaluation tries it, read once: its row, its
// task types in their canonical kind spelling and its conditions prepared
// (policy_conditions.h). Kept with the policies (approval_policy_cache.h),
// so an evaluation compares only the task's own values.
//
// Plain values, safe to share between threads once built.
#pragma once

#include <string>
#include <vector>

#include "approvals/approval_policy.h"
#include "approvals/policy_conditions.h"

namespace lumora::approvals {

struct PreparedPolicy {
  ApprovalPolicy row;
  std::vector<std::string> kinds;  // normalize_approval_kind of each task type
  PreparedConditions conditions;

  explicit PreparedPolicy(ApprovalPolicy policy);
};

std::vector<PreparedPolicy> prepare_policies(std::vector<ApprovalPolicy> policies);

// normalize_approval_kind of each task type, in order.
std::vector<std::string> approval_kinds_of(const std::vector<std::string>& task_types);

}  // namespace lumora::approvals
