/*
 * Turns policy input into the form that gets saved, or into the message of the first check that
 * fails. The input check trims the name, parses the action, bounds the priority and normalises the
 * task types, then passes the conditions down through their groups to single items. LUMORA_TRY
 * returns at the first failing level, so a message from an item travels up unchanged. The closing
 * check reads the normalised types and conditions and so has to come last.
 */
#include "approvals/policy_validation.h"

#include <cmath>
#include <string_view>

#include "approvals/approval_kind.h"
#include "approvals/policy_conditions.h"
#include "approvals/policy_values.h"
#include "common/ids.h"
#include "common/text.h"

namespace lumora::approvals {
namespace {

// Which operand checks run depends on what condition_operand says of the operator; one that takes
// neither a value nor values passes with a field alone.
Status validate_condition_item(const json::Value& item) {
  if (!item.is_object()) return fail("策略条件项必须是对象");
  const json::Value* field = item.find("field");
  if (field == nullptr || !field->is_string() || is_blank(field->as_string())) return fail("策略条件缺少 field");
  const std::string op = condition_operator(item);
  const auto operand = condition_operand(op);
  if (!operand) return fail("不支持的策略条件操作符: " + op);
  const std::string_view field_name = trim(field->as_string());
  if (*operand == ConditionOperand::kValues && !read_condition_values(item)) {
    return fail("策略条件 " + std::string(field_name) + " 的 values 必须是非空数组或非空分隔文本");
  }
  if (*operand == ConditionOperand::kValue) {
    const json::Value* value = item.find("value");
    if (value == nullptr || !meaningful_value(*value)) {
      return fail("策略条件 " + std::string(field_name) + " 缺少非空 value");
    }
    // A limit of "５０", "50元" or "五十" reads as no number and never
    // holds: "over 50 to a person" saved that way would send none.
    const bool limit = op == "gt" || op == "gte" || op == "lt" || op == "lte";
    // Only the four ordering operators need a finite number: "gt" with "¥1,299.00" reads as 1299
    // and passes, with "inf" it is refused.
    if (const auto number = numeric_value_of(*value); limit && !(number && std::isfinite(*number))) {
      return fail("策略条件 " + std::string(field_name) + " 的 value 必须是数字，例如 50 或 ¥1,299.00");
    }
  }
  return {};
}

Status validate_group(const json::Value& conditions, std::string_view group) {
  const json::Value* items = conditions.find(group);
  // An absent group passes, and so does an empty array, since the loop then has no item to refuse.
  if (items == nullptr) return {};
  if (!items->is_array()) return fail("策略条件 " + std::string(group) + " 必须是数组");
  for (const json::Value& item : items->as_array()) LUMORA_TRY(validate_condition_item(item));
  return {};
}

std::vector<std::string> normalized_task_types(const std::vector<std::string>& task_types) {
  std::vector<std::string> kinds;
  for (const std::string& task_type : task_types) {
    std::string kind = approvals::normalize_approval_task_type(task_type);
    if (!kind.empty()) kinds.push_back(std::move(kind));
  }
  return kinds;
}

}  // namespace

// Members other than "all" and "any" are not looked at, and a failure in "all" is reported before
// one in "any".
Status validate_policy_conditions(const json::Value& conditions) {
  if (conditions.is_null()) return {};
  if (!conditions.is_object()) return fail("策略条件必须是 JSON 对象");
  LUMORA_TRY(validate_group(conditions, "all"));
  LUMORA_TRY(validate_group(conditions, "any"));
  return {};
}

Result<ValidatedPolicy> validate_policy_input(const UpsertApprovalPolicyInput& input) {
  ValidatedPolicy policy;
  policy.name = std::string(trim(input.name));
  if (policy.name.empty()) return fail("策略名称不能为空");
  const auto action = parse_policy_action(input.action);
  if (!action) return fail("策略动作必须是 auto_approve、auto_reject 或 human");
  policy.action = *action;
  if (input.priority < kLowestPolicyPriority || input.priority > kHighestPolicyPriority) {
    return fail("策略优先级必须在 -10000 到 10000 之间");
  }
  policy.priority = input.priority;
  policy.task_types = normalized_task_types(input.task_types);
  LUMORA_TRY(validate_policy_conditions(input.conditions));
  policy.conditions = input.conditions.is_null() ? json::Value::object() : input.conditions;
  // Uses the normalised list, so an automatic policy whose task types were all blank counts as
  // naming none. A human policy may leave out both.
  if (policy.action != ApprovalPolicyAction::kHuman && policy.task_types.empty() &&
      !has_condition_groups(policy.conditions)) {
    return fail("自动审批/拒绝策略必须至少指定任务类型或条件");
  }
  return policy;
}

std::string new_policy_id() { return new_row_id("approval-policy-"); }

}  // namespace lumora::approvals
