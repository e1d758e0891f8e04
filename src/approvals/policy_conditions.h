// The conditions of an approval policy and whether they hold for one
// workflow task.
//
// A conditions object may carry the groups "all" (every item must hold) and
// "any" (one item must, an empty list counts as holding); both must hold. An
// item names a "field" of the task, an "operator" (or "op", "eq" when
// neither is a text) and its operand ("value", or the list "values"). The
// fields are the task's own columns, a few derived facts under English and
// Chinese names, and otherwise a member of the payload. Evaluation never
// fails: a malformed item, a field without a value or an unknown operator is
// simply false; a limit ("gt", "lte", ...) against a task value that reads as
// no usable figure is not known to hold (ConditionFit).
//
// Conditions kept between evaluations are read once (PreparedConditions):
// each item's field, operator and operand; an evaluation reads each field of
// the task once for all of them (TaskFieldValues). The plain functions below
// prepare their conditions on every call. Pure functions and values, safe on
// any thread; a TaskFieldValues belongs to one evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <array>
#include <deque>
#include <utility>
#include <vector>

#include "approvals/policy_values.h"
#include "common/json/value.h"

namespace lumora::approvals {

// What the conditions of a policy can see of one task.
struct PolicyTaskFacts {
  std::optional<std::int64_t> inventory_sellable;  // sellable stock of the task's product
  std::string task_type;                           // as stored
  std::string risk_level;                          // as stored
  std::string requested_by;
  std::optional<std::string> store_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> account_id;
  std::optional<std::string> platform;
  json::Value payload = json::Value::object();  // the empty object when the stored text does not parse
};

// What an operator needs besides the field: a "value", a list from
// read_condition_values, or nothing.
enum class ConditionOperand : std::uint8_t { kValue, kValues, kNone };

// The operand of one of the sixteen operators ("eq", "equals", "neq",
// "not_eq", "not_equals", "gt", "gte", "lt", "lte", "contains", "in",
// "not_in", "exists", "missing", "truthy", "falsy"); none for another word.
std::optional<ConditionOperand> condition_operand(std::string_view op);

// The item's operator word: "operator" when that member exists, else "op";
// a text is ASCII lower-cased but not trimmed; anything else, or neither
// member, gives "eq".
std::string condition_operator(const json::Value& item);

// The list operand of an item, from "values", or "value" when "values" is
// absent: a text split at ",", "，" and "|" into trimmed non-empty pieces;
// an array's meaningful elements; any other meaningful value as a list of
// itself. None for an absent or null operand, an empty object, or a list
// that comes out empty.
std::optional<std::vector<json::Value>> read_condition_values(const json::Value& item);

// Whether the conditions object has a member "all" or "any", whatever it holds.
bool has_condition_groups(const json::Value& conditions);

// The value a field names for the task, or none ("missing"). The field is
// trimmed and looked up in ASCII upper case among the known fields; any
// other text reads the payload: as a JSON Pointer when it begins with "/",
// then as a top-level member of that exact name, then of its ASCII
// lower-case form.
std::optional<json::Value> condition_field_value(std::string_view field, const PolicyTaskFacts& facts);

bool evaluate_condition(const json::Value& item, const PolicyTaskFacts& facts);

// True for conditions that are not an object, and for an object whose
// groups hold.
bool conditions_satisfied(const json::Value& conditions, const PolicyTaskFacts& facts);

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
inline constexpr std::size_t kFactFieldCount = 17;

// A field as condition_field_value reads it, looked up once: a known fact,
// or the payload member (pointer, exact name, lower-case name).
struct ConditionField {
  std::optional<FactField> fact;
  std::string name;        // trimmed
  std::string lower_name;  // ASCII lower case
};
ConditionField read_condition_field(std::string_view field);

// The task's field values for one evaluation, each read once.
class TaskFieldValues {
 public:
  // Keeps a reference to `facts`, which outlives it.
  explicit TaskFieldValues(const PolicyTaskFacts& facts);

  const PolicyTaskFacts& facts() const { return facts_; }
  // The field's value, or null when the task has none.
  const ComparedValue* value(const ConditionField& field);

 private:
  const PolicyTaskFacts& facts_;
  std::array<std::optional<std::optional<ComparedValue>>, kFactFieldCount> known_;
  // Payload members by the name a condition gives; few per evaluation. A
  // deque, so a value handed out stays where it is while others are added.
  std::deque<std::pair<std::string, std::optional<ComparedValue>>> payload_;
};

// Whether a condition fits a task: it does, it does not, or the task's
// value cannot be read as what the condition compares (an amount of
// "四十九", "NaN", "1e999" or below zero against a limit), so whether it
// fits is not known. holds() is the first; the evaluation leaves a task
// that a policy may or may not fit to a person.
enum class ConditionFit : std::uint8_t { kNo, kYes, kUnknown };

enum class ConditionOperator : std::uint8_t {
  kEq, kNeq, kGt, kGte, kLt, kLte, kContains, kIn, kNotIn, kExists, kMissing, kTruthy, kFalsy, kUnknown,
};

// One condition item read once.
struct PreparedCondition {
  std::optional<ConditionField> field;  // none when "field" is not a text: never holds
  ConditionOperator op = ConditionOperator::kUnknown;
  std::optional<ComparedValue> value;   // "value" when given and meaningful
  std::optional<double> value_number;   // the number of "value", given or not
  std::string value_lower;              // a text "value" in ASCII lower case, for "contains"
  std::optional<std::vector<ComparedValue>> list;  // read_condition_values, for "in" and "not_in"

  explicit PreparedCondition(const json::Value& item);
  bool holds(TaskFieldValues& task) const { return fit(task) == ConditionFit::kYes; }
  ConditionFit fit(TaskFieldValues& task) const;
};

// A conditions value read once; holds() gives conditions_satisfied.
class PreparedConditions {
 public:
  explicit PreparedConditions(const json::Value& conditions);
  bool holds(TaskFieldValues& task) const { return fit(task) == ConditionFit::kYes; }
  // "all" does not fit once one item does not, "any" fits once one item
  // does; otherwise an item not known to fit leaves the group not known.
  ConditionFit fit(TaskFieldValues& task) const;

 private:
  // A group's state: absent, present but not a list (never holds), or its items.
  struct Group {
    bool present = false;
    bool is_list = false;
    std::vector<PreparedCondition> items;
  };
  static Group read_group(const json::Value& conditions, std::string_view name);

  bool is_object_ = false;
  Group all_;
  Group any_;
};

}  // namespace lumora::approvals
