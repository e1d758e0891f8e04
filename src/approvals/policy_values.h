// How the values a policy condition compares are read and compared: which
// values count as given at all, their truth, their number (money texts with
// a yuan sign, "CNY" or thousands commas included), and the equality under
// which "HIGH" equals "high", "京东" equals "jd" and the text "1,000" equals
// the number 1000. Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"

namespace lumora::approvals {

// A boolean or a number (always), a text that is not blank, a non-empty
// array or a non-empty object. Null never is.
bool meaningful_value(const json::Value& value);

// Null is false, a boolean itself, a number true unless 0, a text true
// unless blank, an array or object true unless empty.
bool is_truthy(const json::Value& value);

// A number as a double; a text after dropping leading "$", "¥" and "￥",
// then a leading "CNY" or "cny", and every ",", when its first run of
// non-blank characters is a whole decimal number ("12.5 件" gives 12.5,
// "12件" gives none; "inf" and "nan" are read too); none for anything else.
std::optional<double> numeric_value_of(const json::Value& value);

// The form two texts are compared in: "kind:<kind>" for a word of the
// approval-kind table ("other" included, "*" not), else "platform:<name>"
// for a platform name, else the key form with "unshipped", "notshipped" and
// "pending_shipment" read as "not_shipped" and "in_transit" and
// "delivering" as "shipped".
std::string comparison_key(std::string_view text);

// Two numbers (or number texts) closer than the double epsilon; a boolean
// and a text "true"/"false" (trimmed, any ASCII case); two texts by their
// comparison keys; anything else by plain JSON equality.
bool condition_values_equal(const json::Value& a, const json::Value& b);

// A value with what the comparisons read of it worked out once: a policy's
// operand when the policies are kept, a task's field for all the policies
// of one evaluation.
struct ComparedValue {
  json::Value value;
  std::optional<double> number;  // numeric_value_of
  std::string key;               // comparison_key of a text; empty otherwise
  bool meaningful = false;       // meaningful_value
  std::vector<ComparedValue> elements;  // an array's, each read the same way

  explicit ComparedValue(json::Value value);
};

// condition_values_equal of the two values.
bool condition_values_equal(const ComparedValue& a, const ComparedValue& b);

}  // namespace lumora::approvals
