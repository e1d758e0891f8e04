/*
 * Prepares stored policies for evaluation by moving each row in and working out its kinds and
 * conditions once, in the given order.
 */
#include "approvals/prepared_policy.h"

#include <utility>

#include "approvals/approval_kind.h"

namespace lumora::approvals {
std::vector<std::string> approval_kinds_of(const std::vector<std::string>& task_types) {
  std::vector<std::string> kinds;
  kinds.reserve(task_types.size());
  for (const std::string& entry : task_types) kinds.push_back(normalize_approval_kind(entry));
  return kinds;
}

// The row takes over the policy first; kinds and conditions then read the row, so it must stay the
// first member declared.
PreparedPolicy::PreparedPolicy(ApprovalPolicy policy)
    : row(std::move(policy)), kinds(approval_kinds_of(row.task_types)), conditions(row.conditions) {}

std::vector<PreparedPolicy> prepare_policies(std::vector<ApprovalPolicy> policies) {
  std::vector<PreparedPolicy> prepared;
  prepared.reserve(policies.size());
  for (ApprovalPolicy& policy : policies) prepared.emplace_back(std::move(policy));
  return prepared;
}

}  // namespace lumora::approvals
