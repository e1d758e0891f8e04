#include "approvals/policy_conditions.h"

#include <array>

#include "approvals/approval_kind.h"
#include "approvals/policy_payload.h"
#include "approvals/policy_values.h"
#include "common/text.h"

namespace lumora::approvals {
namespace {

struct OperatorOperand {
  std::string_view word;
  ConditionOperand operand;
};

constexpr auto kOperators = std::to_array<OperatorOperand>({
    {"eq", ConditionOperand::kValue},       {"equals", ConditionOperand::kValue},
    {"neq", ConditionOperand::kValue},      {"not_eq", ConditionOperand::kValue},
    {"not_equals", ConditionOperand::kValue}, {"gt", ConditionOperand::kValue},
    {"gte", ConditionOperand::kValue},      {"lt", ConditionOperand::kValue},
    {"lte", ConditionOperand::kValue},      {"contains", ConditionOperand::kValue},
    {"in", ConditionOperand::kValues},      {"not_in", ConditionOperand::kValues},
    {"exists", ConditionOperand::kNone},    {"missing", ConditionOperand::kNone},
    {"truthy", ConditionOperand::kNone},    {"falsy", ConditionOperand::kNone},
});

// The facts a known field reads.
enum class FactField : std::uint8_t {
  kRiskBucket,
  kRiskLevel,
  kApprovalKind,
  kTaskType,
  kPlatform,
  kStoreId,
  kConversationId,
  kAccountId,
  kRequestedBy,
  kHasPrescription,
  kInventorySellable,
  kAmount,
  kShipped,
  kDeliveryStatus,
  kOrderStatus,
  kPrescriptionStatus,
  kCustomerLevel,
};

struct FieldName {
  std::string_view key;  // trimmed, ASCII upper case
  FactField field;
};

constexpr auto kFieldNames = std::to_array<FieldName>({
    {"RISK", FactField::kRiskBucket},
    {"风险等级", FactField::kRiskBucket},
    {"RISK_LEVEL", FactField::kRiskLevel},
    {"KIND", FactField::kApprovalKind},
    {"APPROVAL_KIND", FactField::kApprovalKind},
    {"TASK_TYPE", FactField::kTaskType},
    {"PLATFORM", FactField::kPlatform},
    {"STORE_ID", FactField::kStoreId},
    {"CONVERSATION_ID", FactField::kConversationId},
    {"ACCOUNT_ID", FactField::kAccountId},
    {"REQUESTED_BY", FactField::kRequestedBy},
    {"HAS_PRESCRIPTION", FactField::kHasPrescription},
    {"PRESCRIPTION", FactField::kHasPrescription},
    {"是否处方", FactField::kHasPrescription},
    {"INVENTORY_SELLABLE", FactField::kInventorySellable},
    {"可售库存", FactField::kInventorySellable},
    {"AMOUNT", FactField::kAmount},
    {"金额", FactField::kAmount},
    {"SHIPPED", FactField::kShipped},
    {"IS_SHIPPED", FactField::kShipped},
    {"是否发货", FactField::kShipped},
    {"DELIVERY_STATUS", FactField::kDeliveryStatus},
    {"发货状态", FactField::kDeliveryStatus},
    {"ORDER_STATUS", FactField::kOrderStatus},
    {"订单状态", FactField::kOrderStatus},
    {"PRESCRIPTION_STATUS", FactField::kPrescriptionStatus},
    {"处方状态", FactField::kPrescriptionStatus},
    {"CUSTOMER_LEVEL", FactField::kCustomerLevel},
    {"客户等级", FactField::kCustomerLevel},
});

std::optional<FactField> known_field(std::string_view key) {
  for (const FieldName& name : kFieldNames) {
    if (name.key == key) return name.field;
  }
  return std::nullopt;
}

// Blank and unknown risk levels count as high: a task nobody rated is
// treated as the riskiest kind.
std::string_view risk_bucket(std::string_view risk_level) {
  const std::string word = ascii_lower(trim(risk_level));
  if (word == "medium" || word == "mid" || word == "中") return "medium";
  if (word == "low" || word == "低") return "low";
  return "high";
}

std::optional<json::Value> optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return json::Value(*text);
}

std::optional<json::Value> normalized(std::optional<json::Value> value) {
  if (!value) return std::nullopt;
  return normalize_text_value(*value);
}

std::optional<json::Value> fact_value(FactField field, const PolicyTaskFacts& facts) {
  const json::Value& payload = facts.payload;
  switch (field) {
    case FactField::kRiskBucket:
      return json::Value(risk_bucket(facts.risk_level));
    case FactField::kRiskLevel:
      return json::Value(facts.risk_level);
    case FactField::kApprovalKind:
      return json::Value(approvals::approval_kind_for_task(
          facts.task_type, facts.platform ? std::optional<std::string_view>(*facts.platform) : std::nullopt,
          &payload));
    case FactField::kTaskType:
      return json::Value(facts.task_type);
    case FactField::kPlatform:
      return optional_text(facts.platform);
    case FactField::kStoreId:
      return optional_text(facts.store_id);
    case FactField::kConversationId:
      return optional_text(facts.conversation_id);
    case FactField::kAccountId:
      return optional_text(facts.account_id);
    case FactField::kRequestedBy:
      return json::Value(facts.requested_by);
    case FactField::kHasPrescription:
      return json::Value(task_requires_prescription(facts.task_type, payload));
    case FactField::kInventorySellable:
      if (facts.inventory_sellable) return json::Value(static_cast<long long>(*facts.inventory_sellable));
      return lookup_task_payload_field(payload, {"inventory_sellable", "inventorySellable", "sellable"});
    case FactField::kAmount:
      return lookup_task_payload_field(payload,
                                       {"amount", "refund_amount", "refundAmount", "total_amount", "totalAmount"});
    case FactField::kShipped:
      return lookup_task_payload_field(payload, {"shipped", "is_shipped", "isShipped"});
    case FactField::kDeliveryStatus:
      return shipment_state_of_payload(payload);
    case FactField::kOrderStatus:
      return normalized(
          lookup_task_payload_field(payload, {"order_status", "orderStatus", "order_state", "orderState", "status"}));
    case FactField::kPrescriptionStatus: {
      auto found = lookup_task_payload_field(
          payload, {"prescription_status", "prescriptionStatus", "audit_status", "auditStatus"});
      if (found) return normalize_text_value(*found);
      const json::Value* prescription = payload.find("prescription");
      const json::Value* status = prescription != nullptr ? prescription->find("status") : nullptr;
      if (status == nullptr) return std::nullopt;
      return normalize_text_value(*status);
    }
    case FactField::kCustomerLevel:
      return normalized(lookup_task_payload_field(
          payload, {"customer_level", "customerLevel", "buyer_level", "buyerLevel", "member_level", "memberLevel"}));
  }
  return std::nullopt;
}

std::optional<json::Value> payload_value(std::string_view field, const json::Value& payload) {
  if (field.starts_with('/')) {
    if (const json::Value* found = resolve_json_pointer(payload, field)) return *found;
  }
  if (const json::Value* found = payload.find(field)) return *found;
  if (const json::Value* found = payload.find(ascii_lower(field))) return *found;
  return std::nullopt;
}

// The pieces of a list text, split at ",", "，" and "|", trimmed, blank ones dropped.
std::vector<json::Value> split_value_list(std::string_view text) {
  static constexpr std::string_view kFullWidthComma = "，";
  std::vector<json::Value> pieces;
  auto take = [&](std::string_view piece) {
    piece = trim(piece);
    if (!piece.empty()) pieces.emplace_back(piece);
  };
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ',' || text[at] == '|') {
      take(text.substr(start, at - start));
      start = ++at;
    } else if (text.substr(at).starts_with(kFullWidthComma)) {
      take(text.substr(start, at - start));
      at += kFullWidthComma.size();
      start = at;
    } else {
      ++at;
    }
  }
  take(text.substr(start));
  return pieces;
}

bool some_equal(const std::vector<json::Value>& list, const json::Value& actual) {
  for (const json::Value& element : list) {
    if (condition_values_equal(actual, element)) return true;
  }
  return false;
}

bool compare_numbers(std::string_view op, const json::Value& actual, const json::Value* value) {
  if (value == nullptr) return false;
  const auto left = numeric_value_of(actual);
  const auto right = numeric_value_of(*value);
  if (!left || !right) return false;
  if (op == "gt") return *left > *right;
  if (op == "gte") return *left >= *right;
  if (op == "lt") return *left < *right;
  return *left <= *right;
}

bool contains(const json::Value& actual, const json::Value& value) {
  if (actual.is_array()) {
    for (const json::Value& element : actual.as_array()) {
      if (condition_values_equal(element, value)) return true;
    }
    return false;
  }
  if (actual.is_string() && value.is_string()) {
    return ascii_lower(actual.as_string()).find(ascii_lower(value.as_string())) != std::string::npos;
  }
  return false;
}

// The operator table, for an actual value that is present and meaningful.
bool apply_operator(std::string_view op, const json::Value& item, const json::Value& actual) {
  const json::Value* value = item.find("value");
  const bool value_given = value != nullptr && meaningful_value(*value);
  if (op == "eq" || op == "equals") return value_given && condition_values_equal(actual, *value);
  if (op == "neq" || op == "not_eq" || op == "not_equals") {
    return value_given && !condition_values_equal(actual, *value);
  }
  if (op == "in" || op == "not_in") {
    auto list = read_condition_values(item);
    if (!list) return false;
    return some_equal(*list, actual) == (op == "in");
  }
  if (op == "gt" || op == "gte" || op == "lt" || op == "lte") return compare_numbers(op, actual, value);
  if (op == "contains") return value_given && contains(actual, *value);
  if (op == "truthy") return is_truthy(actual);
  if (op == "falsy") return !is_truthy(actual);
  return false;
}

bool every_item_holds(const json::Array& items, const PolicyTaskFacts& facts) {
  for (const json::Value& item : items) {
    if (!evaluate_condition(item, facts)) return false;
  }
  return true;
}

bool some_item_holds(const json::Array& items, const PolicyTaskFacts& facts) {
  for (const json::Value& item : items) {
    if (evaluate_condition(item, facts)) return true;
  }
  return false;
}

}  // namespace

std::optional<ConditionOperand> condition_operand(std::string_view op) {
  for (const OperatorOperand& entry : kOperators) {
    if (entry.word == op) return entry.operand;
  }
  return std::nullopt;
}

std::string condition_operator(const json::Value& item) {
  const json::Value* member = item.find("operator");
  if (member == nullptr) member = item.find("op");
  if (member != nullptr && member->is_string()) return ascii_lower(member->as_string());
  return "eq";
}

std::optional<std::vector<json::Value>> read_condition_values(const json::Value& item) {
  const json::Value* operand = item.find("values");
  if (operand == nullptr) operand = item.find("value");
  if (operand == nullptr || operand->is_null()) return std::nullopt;
  std::vector<json::Value> list;
  if (operand->is_string()) {
    list = split_value_list(operand->as_string());
  } else if (operand->is_array()) {
    for (const json::Value& element : operand->as_array()) {
      if (meaningful_value(element)) list.push_back(element);
    }
  } else if (meaningful_value(*operand)) {
    list.push_back(*operand);
  }
  if (list.empty()) return std::nullopt;
  return list;
}

bool has_condition_groups(const json::Value& conditions) {
  return conditions.find("all") != nullptr || conditions.find("any") != nullptr;
}

std::optional<json::Value> condition_field_value(std::string_view field, const PolicyTaskFacts& facts) {
  const std::string_view trimmed = trim(field);
  if (auto known = known_field(ascii_upper(trimmed))) return fact_value(*known, facts);
  return payload_value(trimmed, facts.payload);
}

bool evaluate_condition(const json::Value& item, const PolicyTaskFacts& facts) {
  const json::Value* field = item.find("field");
  if (field == nullptr || !field->is_string()) return false;
  const std::string op = condition_operator(item);
  const std::optional<json::Value> actual = condition_field_value(field->as_string(), facts);
  const bool meaningful = actual && meaningful_value(*actual);
  if (op == "exists") return meaningful;
  if (op == "missing") return !meaningful;
  if (!meaningful) return false;
  return apply_operator(op, item, *actual);
}

bool conditions_satisfied(const json::Value& conditions, const PolicyTaskFacts& facts) {
  if (!conditions.is_object()) return true;
  bool all_hold = true;
  if (const json::Value* all = conditions.find("all")) {
    all_hold = all->is_array() && every_item_holds(all->as_array(), facts);
  }
  if (!all_hold) return false;
  if (const json::Value* any = conditions.find("any")) {
    if (!any->is_array()) return false;
    return any->as_array().empty() || some_item_holds(any->as_array(), facts);
  }
  return true;
}

}  // namespace lumora::approvals
