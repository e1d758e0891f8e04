/*
 * Decides whether a task fits a policy's conditions. The condition JSON is first turned into
 * prepared conditions, with field names, operator words and operands resolved once. Fitting them
 * asks a TaskFieldValues for the task's value of each field, which is worked out on first use and
 * kept for later conditions on the same task. Each condition answers yes, no or unknown, and
 * PreparedConditions merges the answers of the "all" and "any" groups. A condition without a
 * usable field or operator fits nothing, whereas conditions that are no JSON object restrict
 * nothing.
 */
#include "approvals/policy_conditions.h"

#include <array>
#include <cmath>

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

// Tells which kind of operand a word takes. The words must stay the same as in kOperatorWords: one
// listed only here would be known to condition_operand but resolve to kUnknown, which fits no
// task.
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

struct FieldName {
  std::string_view key;  // trimmed, ASCII upper case
  FactField field;
};

// Lookups use the trimmed, upper-cased name, so a key entered here in lower case would never
// match. "risk" yields the bucket while "risk_level" yields the level as it stands. A name in this
// table hides a payload member of the same name; "/amount" is not in it and so reads the payload
// directly.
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
  // Lower-casing touches ASCII letters only, so the Chinese words are compared as written: " MID "
  // and "中" both give "medium".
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

// Finds a known field's value in the task's own facts, in its payload, or in one after the other.
// An empty result means the task has no such value, which makes "missing" hold and every other
// operator fail.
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
      // Tests whether a count is present, not whether it is above zero, so a known count of 0
      // still wins over the payload's figure.
      if (facts.inventory_sellable) return json::Value(static_cast<long long>(*facts.inventory_sellable));
      return lookup_task_payload_field(payload, {"inventory_sellable", "inventorySellable", "sellable"});
    case FactField::kAmount:
      // Of an order of several lines, the first line's amount would let a
      // small-refund policy approve the whole: without a figure of the
      // task itself the amount is missing, and no comparison holds.
      return task_amount_value(payload);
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
      // Only when none of the flat names is found is the status taken from the nested form,
      // {"prescription": {"status": ...}}.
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

std::optional<json::Value> payload_value(const ConditionField& field, const json::Value& payload) {
  // A pointer that resolves to nothing falls through to the plain lookups, so a member whose key
  // really begins with "/" can still be found.
  if (field.name.starts_with('/')) {
    if (const json::Value* found = resolve_json_pointer(payload, field.name)) return *found;
  }
  if (const json::Value* found = payload.find(field.name)) return *found;
  // The second try is with the lower-cased name only: the field "Order_No" also finds "order_no",
  // but "order_no" does not find "Order_No".
  if (const json::Value* found = payload.find(field.lower_name)) return *found;
  return std::nullopt;
}

std::optional<json::Value> field_value(const ConditionField& field, const PolicyTaskFacts& facts) {
  // A known field without a value stays missing; there is no second try at the payload under the
  // name the policy used.
  if (field.fact) return fact_value(*field.fact, facts);
  return payload_value(field, facts.payload);
}

std::optional<ComparedValue> compared(std::optional<json::Value> value) {
  if (!value) return std::nullopt;
  return ComparedValue(std::move(*value));
}

struct OperatorWord {
  std::string_view word;
  ConditionOperator op;
};

constexpr auto kOperatorWords = std::to_array<OperatorWord>({
    {"eq", ConditionOperator::kEq},          {"equals", ConditionOperator::kEq},
    {"neq", ConditionOperator::kNeq},        {"not_eq", ConditionOperator::kNeq},
    {"not_equals", ConditionOperator::kNeq}, {"gt", ConditionOperator::kGt},
    {"gte", ConditionOperator::kGte},        {"lt", ConditionOperator::kLt},
    {"lte", ConditionOperator::kLte},        {"contains", ConditionOperator::kContains},
    {"in", ConditionOperator::kIn},          {"not_in", ConditionOperator::kNotIn},
    {"exists", ConditionOperator::kExists},  {"missing", ConditionOperator::kMissing},
    {"truthy", ConditionOperator::kTruthy},  {"falsy", ConditionOperator::kFalsy},
});

// Matches exactly, so the word must already be lower case, as condition_operator returns it.
ConditionOperator operator_of(std::string_view word) {
  for (const OperatorWord& entry : kOperatorWords) {
    if (entry.word == word) return entry.op;
  }
  return ConditionOperator::kUnknown;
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
  // Walks byte by byte, which works for UTF-8 because "," and "|" never occur inside a longer
  // character. "a， b||c" gives "a", "b" and "c": the full-width comma is skipped by its whole
  // length, and the empty piece between the bars is dropped.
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
  // The last piece has no separator after it, so it is taken here; a text without separators
  // becomes a list of one.
  take(text.substr(start));
  return pieces;
}

bool some_equal(const std::vector<ComparedValue>& list, const ComparedValue& actual) {
  for (const ComparedValue& element : list) {
    if (condition_values_equal(actual, element)) return true;
  }
  return false;
}

ConditionFit fit_of(bool holds) { return holds ? ConditionFit::kYes : ConditionFit::kNo; }

// A task's figure a limit can be held against: a finite number, and for a
// money amount not below zero. A refund of "-100", "-inf" or "NaN" is no
// refund of a small amount, and "四十九" or "5,000元" is not read as one.
bool readable_figure(const ComparedValue& actual, const std::optional<FactField>& fact) {
  if (!actual.number || !std::isfinite(*actual.number)) return false;
  // An empty fact, meaning a payload field, compares unequal to kAmount, so negative numbers are
  // refused for the amount alone: -5 is readable for "/delta" but not for "amount".
  return fact != FactField::kAmount || *actual.number >= 0;
}

// A limit that the task's value cannot be held against is not known to
// fit; nor is one whose own figure reads as no number (a policy saved
// before such limits were refused, "金额 > ５０" or "> 50元").
ConditionFit compare_numbers(ConditionOperator op, const ComparedValue& actual, const std::optional<FactField>& fact,
                             const std::optional<double>& right) {
  // Answers unknown rather than no, so that the group can tell a figure that fails the limit from
  // one that cannot be judged. With "lt" 50, an amount of 49.5 gives yes, 50 gives no and -100
  // gives unknown.
  if (!right || !std::isfinite(*right) || !readable_figure(actual, fact)) return ConditionFit::kUnknown;
  const double left = *actual.number;
  if (op == ConditionOperator::kGt) return fit_of(left > *right);
  if (op == ConditionOperator::kGte) return fit_of(left >= *right);
  if (op == ConditionOperator::kLt) return fit_of(left < *right);
  // Callers pass only the four ordering operators, so what is left here is kLte; another operator
  // sent this way would be treated as "lte".
  return fit_of(left <= *right);
}

// For an array, one whole element must equal the value; for two strings, a substring is enough and
// ASCII case is ignored, so "Paid_Late" contains "paid". Other types never contain anything. The
// value_lower argument must be the lower-cased text of value.
bool contains(const ComparedValue& actual, const ComparedValue& value, std::string_view value_lower) {
  if (actual.value.is_array()) {
    for (const ComparedValue& element : actual.elements) {
      if (condition_values_equal(element, value)) return true;
    }
    return false;
  }
  if (actual.value.is_string() && value.value.is_string()) {
    return ascii_lower(actual.value.as_string()).find(value_lower) != std::string::npos;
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

// Falls back to "eq" when no operator is given or it is not a string. "operator" takes precedence
// over "op" even when it is not a string. The word is not trimmed, so " gt" ends up as an unknown
// operator.
std::string condition_operator(const json::Value& item) {
  const json::Value* member = item.find("operator");
  if (member == nullptr) member = item.find("op");
  if (member != nullptr && member->is_string()) return ascii_lower(member->as_string());
  return "eq";
}

// Reads the list for "in" and "not_in". A string is split into pieces, an array keeps its
// meaningful elements unsplit, and any other meaningful value becomes a list of one. A list that
// ends up empty is reported as none, so callers never see an empty one.
std::optional<std::vector<json::Value>> read_condition_values(const json::Value& item) {
  const json::Value* operand = item.find("values");
  // Only an absent "values" gives way to "value"; an explicit null stops the reading below, even
  // when "value" is filled.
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

// Tests presence only: a group that is empty or not a list still counts.
bool has_condition_groups(const json::Value& conditions) {
  return conditions.find("all") != nullptr || conditions.find("any") != nullptr;
}

std::optional<json::Value> condition_field_value(std::string_view field, const PolicyTaskFacts& facts) {
  return field_value(read_condition_field(field), facts);
}

// Prepares the condition and looks up the field afresh on each call. To test many tasks or
// conditions, keep the prepared objects and share one TaskFieldValues per task.
bool evaluate_condition(const json::Value& item, const PolicyTaskFacts& facts) {
  TaskFieldValues task(facts);
  return PreparedCondition(item).holds(task);
}

bool conditions_satisfied(const json::Value& conditions, const PolicyTaskFacts& facts) {
  TaskFieldValues task(facts);
  return PreparedConditions(conditions).holds(task);
}

// Keeps the trimmed name in its own case for payload lookups, next to the fact it stands for, if
// there is one.
ConditionField read_condition_field(std::string_view field) {
  const std::string_view trimmed = trim(field);
  return ConditionField{.fact = known_field(ascii_upper(trimmed)),
                        .name = std::string(trimmed),
                        .lower_name = ascii_lower(trimmed)};
}

TaskFieldValues::TaskFieldValues(const PolicyTaskFacts& facts) : facts_(facts) {}

// Returns the task's value for a field, or null when it has none, and computes it once per field.
const ComparedValue* TaskFieldValues::value(const ConditionField& field) {
  if (field.fact) {
    auto& slot = known_[static_cast<std::size_t>(*field.fact)];
    // The slot is an optional within an optional: the outer one records that the lookup was done,
    // the inner one whether it found a value. An absent value is therefore remembered too and not
    // looked up again.
    if (!slot) slot.emplace(compared(fact_value(*field.fact, facts_)));
    return *slot ? &**slot : nullptr;
  }
  // Payload values are kept under the trimmed name, which is enough as a key because the
  // lower-cased name is derived from it. Names that differ only in case get entries of their own.
  for (auto& [name, value] : payload_) {
    if (name == field.name) return value ? &*value : nullptr;
  }
  auto& [name, value] = payload_.emplace_back(field.name, compared(payload_value(field, facts_.payload)));
  return value ? &*value : nullptr;
}

PreparedCondition::PreparedCondition(const json::Value& item) {
  const json::Value* field_member = item.find("field");
  // Leaves the field empty, which makes fit answer no whatever the operator, "missing" included.
  if (field_member == nullptr || !field_member->is_string()) return;
  field = read_condition_field(field_member->as_string());
  op = operator_of(condition_operator(item));
  if (const json::Value* given = item.find("value")) {
    ComparedValue operand(*given);
    // Taken before the operand is moved from, and kept even if the operand is not meaningful,
    // because the ordering operators use this number and not value.
    value_number = operand.number;
    if (given->is_string()) value_lower = ascii_lower(given->as_string());
    if (operand.meaningful) value = std::move(operand);
  }
  // The list is read for these two operators only. When nothing usable is given it stays unset,
  // and then neither "in" nor "not_in" fits.
  if (op == ConditionOperator::kIn || op == ConditionOperator::kNotIn) {
    if (auto values = read_condition_values(item)) {
      list.emplace();
      list->reserve(values->size());
      for (json::Value& element : *values) list->emplace_back(std::move(element));
    }
  }
}

// Compares one prepared condition with the task's value. Only the ordering operators can answer
// unknown; the others answer yes or no.
ConditionFit PreparedCondition::fit(TaskFieldValues& task) const {
  if (!field) return ConditionFit::kNo;
  const ComparedValue* actual = task.value(*field);
  // A value that is present but not meaningful is handled like an absent one, so "exists" and
  // "missing" are exact opposites.
  const bool meaningful = actual != nullptr && actual->meaningful;
  if (op == ConditionOperator::kExists) return fit_of(meaningful);
  if (op == ConditionOperator::kMissing) return fit_of(!meaningful);
  // Applies to the negative operators as well: "neq" and "not_in" do not hold for a task that
  // lacks the field.
  if (!meaningful) return ConditionFit::kNo;
  switch (op) {
    case ConditionOperator::kEq:
      return fit_of(value && condition_values_equal(*actual, *value));
    case ConditionOperator::kNeq:
      // Without a meaningful operand the answer is no, for "neq" just as for "eq", so a condition
      // with a blank value cannot match every task.
      return fit_of(value && !condition_values_equal(*actual, *value));
    case ConditionOperator::kIn:
    case ConditionOperator::kNotIn:
      if (!list) return ConditionFit::kNo;
      // One comparison serves both operators: a match in the list is yes for "in", and the lack of
      // one is yes for "not_in".
      return fit_of(some_equal(*list, *actual) == (op == ConditionOperator::kIn));
    case ConditionOperator::kGt:
    case ConditionOperator::kGte:
    case ConditionOperator::kLt:
    case ConditionOperator::kLte:
      return compare_numbers(op, *actual, field->fact, value_number);
    case ConditionOperator::kContains:
      return fit_of(value && contains(*actual, *value, value_lower));
    case ConditionOperator::kTruthy:
      return fit_of(is_truthy(actual->value));
    case ConditionOperator::kFalsy:
      return fit_of(!is_truthy(actual->value));
    default:
      return ConditionFit::kNo;
  }
}

// Keeps apart a group that is absent, one that is not a list and one that is an empty list,
// because fit treats the three differently.
PreparedConditions::Group PreparedConditions::read_group(const json::Value& conditions, std::string_view name) {
  Group group;
  const json::Value* member = conditions.find(name);
  if (member == nullptr) return group;
  group.present = true;
  group.is_list = member->is_array();
  if (!group.is_list) return group;
  group.items.reserve(member->as_array().size());
  for (const json::Value& item : member->as_array()) group.items.emplace_back(item);
  return group;
}

PreparedConditions::PreparedConditions(const json::Value& conditions) : is_object_(conditions.is_object()) {
  if (!is_object_) return;
  all_ = read_group(conditions, "all");
  any_ = read_group(conditions, "any");
}

// Combines the groups: every "all" item must fit and, if "any" has items, at least one of those.
// An object with neither group fits every task, while a group that is present but not a list fits
// none.
ConditionFit PreparedConditions::fit(TaskFieldValues& task) const {
  if (!is_object_) return ConditionFit::kYes;
  ConditionFit all = ConditionFit::kYes;
  if (all_.present) {
    if (!all_.is_list) return ConditionFit::kNo;
    for (const PreparedCondition& item : all_.items) {
      const ConditionFit one = item.fit(task);
      if (one == ConditionFit::kNo) return ConditionFit::kNo;
      // The loop goes on after an unknown, since a later no still settles the matter: yes,
      // unknown, no gives no.
      if (one == ConditionFit::kUnknown) all = ConditionFit::kUnknown;
    }
  }
  if (!any_.present) return all;
  if (!any_.is_list) return ConditionFit::kNo;
  // An empty "any" list asks for nothing, so the "all" result stands alone.
  if (any_.items.empty()) return all;
  ConditionFit any = ConditionFit::kNo;
  for (const PreparedCondition& item : any_.items) {
    const ConditionFit one = item.fit(task);
    // One yes satisfies this group, but an unknown from "all" remains: "all" unknown with "any"
    // yes gives unknown.
    if (one == ConditionFit::kYes) return all;
    if (one == ConditionFit::kUnknown) any = ConditionFit::kUnknown;
  }
  // No "any" item fitted, so this is no or unknown, and "all" is yes or unknown at this point.
  // Returning the "any" result is therefore enough: no outweighs an unknown "all", and unknown
  // stays unknown with either.
  return any;
}

}  // namespace lumora::approvals
