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
// simply false. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace lumora::approvals
