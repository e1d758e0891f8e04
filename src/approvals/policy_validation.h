// The checks a policy passes before it is saved, in the order the seller
// sees their messages: name, action, priority range, then the conditions
// (an object whose "all" and "any" are lists of items, each with a field,
// a known operator and the operand that operator needs), and last that an
// automatic policy names task types or condition groups, so it can never
// approve or reject every task by accident. Pure functions, safe on any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "approvals/policy_action.h"
#include "approvals/policy_input.h"
#include "common/json/value.h"
#include "common/result.h"

namespace lumora::approvals {

inline constexpr std::int64_t kLowestPolicyPriority = -10000;
inline constexpr std::int64_t kHighestPolicyPriority = 10000;

// A policy ready to be written: name trimmed, action parsed, task types in
// their canonical kind spelling (blank ones dropped, order and repeats
// kept), conditions as given (null read as the empty object).
struct ValidatedPolicy {
  std::string name;
  ApprovalPolicyAction action = ApprovalPolicyAction::kHuman;
  std::int64_t priority = 0;
  std::vector<std::string> task_types;
  json::Value conditions;
};

// The first failing check's message, or the policy to write.
Result<ValidatedPolicy> validate_policy_input(const UpsertApprovalPolicyInput& input);

// The conditions check alone (null counts as the empty object).
Status validate_policy_conditions(const json::Value& conditions);

// "approval-policy-" and a fresh random version-4 UUID in 32 hex digits.
std::string new_policy_id();

}  // namespace lumora::approvals
