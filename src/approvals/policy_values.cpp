/*
 * Reads JSON values as numbers, truth values and comparison keys, and decides on these readings
 * whether two values are equal. Money texts pass through sign, currency and comma stripping before
 * a strict decimal parser takes their first word. ComparedValue stores the readings of a value,
 * and of an array's elements, when it is built. The equality then works from the stored number and
 * key, and the overload on plain JSON values builds two ComparedValues and calls the same test.
 */
#include "approvals/policy_values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "approvals/approval_kind.h"
#include "common/text.h"
#include "domain/platform_names.h"

namespace lumora::approvals {
namespace {

constexpr std::string_view kDollarSign = "$";
constexpr std::string_view kYenSign = "\u00A5";
constexpr std::string_view kFullWidthYenSign = "\uFFE5";

// Loops so that repeated signs go too: "$¥5" becomes "5". The yen signs take several bytes in
// UTF-8, so each is removed by its own size.
std::string_view drop_currency_signs(std::string_view text) {
  while (true) {
    if (text.starts_with(kDollarSign)) text.remove_prefix(kDollarSign.size());
    else if (text.starts_with(kYenSign)) text.remove_prefix(kYenSign.size());
    else if (text.starts_with(kFullWidthYenSign)) text.remove_prefix(kFullWidthYenSign.size());
    else return text;
  }
}

// The text up to its first white-space character.
std::string_view first_word(std::string_view text) {
  // Steps by whole UTF-8 characters, so that white space outside ASCII also ends the word; a
  // malformed sequence counts as part of the word.
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Char c = decode_utf8_at(text, at);
    if (c.valid && is_white_space(c.code_point)) break;
    at += c.length;
  }
  return text.substr(0, at);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The special words a number text may also be, in any ASCII case.
std::optional<double> special_number(std::string_view word) {
  const std::string lower = ascii_lower(word);
  if (lower == "inf" || lower == "infinity") return std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// A whole decimal number: optional sign, digits with an optional fraction
// (either side of the point may be empty, not both), optional exponent; or
// "inf", "infinity" or "nan" after the sign.
std::optional<double> parse_decimal(std::string_view word) {
  const bool negative = word.starts_with('-');
  if (negative || word.starts_with('+')) word.remove_prefix(1);
  if (auto special = special_number(word)) return negative ? -*special : *special;

  // Digits on both sides of the point share one count, so "5." and ".5" pass while "." alone has
  // none and is refused.
  std::size_t at = 0;
  std::size_t digits = 0;
  while (at < word.size() && is_digit(word[at])) ++at, ++digits;
  if (at < word.size() && word[at] == '.') {
    ++at;
    while (at < word.size() && is_digit(word[at])) ++at, ++digits;
  }
  if (digits == 0) return std::nullopt;
  // Remembered for the range error further down, where from_chars does not say which way the
  // number went: "1e999" becomes infinity, "1e-999" becomes zero.
  bool negative_exponent = false;
  if (at < word.size() && (word[at] == 'e' || word[at] == 'E')) {
    ++at;
    if (at < word.size() && (word[at] == '+' || word[at] == '-')) negative_exponent = word[at++] == '-';
    std::size_t exponent_digits = 0;
    while (at < word.size() && is_digit(word[at])) ++at, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  // Anything left over refuses the whole word, so "12件" gives none instead of 12.
  if (at != word.size()) return std::nullopt;

  // from_chars takes no bare point at either end.
  std::string text(word);
  // The sign is already off, so the point can be the first character: ".5" becomes "0.5", and
  // "5.e3" becomes "5.0e3" in the next step.
  if (text.starts_with('.')) text.insert(0, "0");
  if (std::size_t point = text.find('.'); point != std::string::npos &&
                                          (point + 1 == text.size() || !is_digit(text[point + 1]))) {
    text.insert(point + 1, "0");
  }
  double number = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number);
  if (error == std::errc::result_out_of_range) {
    // Beyond a double: infinity, or zero for a vanishing exponent.
    number = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return negative ? -number : number;
}

// "¥ 1,299.00 元" loses its sign and the blank after it, then its comma, and the first word
// "1299.00" gives 1299. Commas go wherever they stand, without a check of the grouping, so "1,2"
// reads as 12.
std::optional<double> number_of_text(std::string_view text) {
  std::string_view rest = trim(drop_currency_signs(trim(text)));
  if (rest.starts_with("CNY") || rest.starts_with("cny")) rest.remove_prefix(3);
  rest = trim(rest);
  std::string without_commas;
  without_commas.reserve(rest.size());
  for (char c : rest) {
    if (c != ',') without_commas.push_back(c);
  }
  return parse_decimal(first_word(without_commas));
}

// "true" or "false" for a boolean, compared with the trimmed text in any ASCII case.
bool bool_matches_text(bool flag, std::string_view text) {
  return ascii_lower(trim(text)) == (flag ? "true" : "false");
}

}  // namespace

// Asks whether a value was given, not whether it is true: false and 0 are meaningful here but not
// truthy in is_truthy.
bool meaningful_value(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::kNull:
      return false;
    case json::Value::Kind::kString:
      return !is_blank(value.as_string());
    case json::Value::Kind::kArray:
    case json::Value::Kind::kObject:
      return value.size() > 0;
    default:
      return true;
  }
}

bool is_truthy(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::kNull:
      return false;
    case json::Value::Kind::kBool:
      return value.as_bool();
    case json::Value::Kind::kString:
      return !is_blank(value.as_string());
    case json::Value::Kind::kArray:
    case json::Value::Kind::kObject:
      return value.size() > 0;
    default:
      // Only numbers reach this branch, which is why number_if is dereferenced without a test.
      return *value.number_if() != 0.0;
  }
}

std::optional<double> numeric_value_of(const json::Value& value) {
  if (value.is_number()) return value.number_if();
  if (value.is_string()) return number_of_text(value.as_string());
  return std::nullopt;
}

// The order decides: a word that is both an approval kind and a platform name gets the kind key.
// The prefixes keep such keys apart from plain words, and "in_transit" and "delivering" meet in
// the key "shipped".
std::string comparison_key(std::string_view text) {
  std::string key = domain::normalize_platform_key(text);
  const std::string kind = approvals::normalize_approval_kind(key);
  if (kind != approvals::kAnyApprovalKind && approvals::is_approval_kind(kind)) return "kind:" + kind;
  if (auto platform = domain::canonical_platform_name(key)) return "platform:" + std::string(*platform);
  if (key == "unshipped" || key == "notshipped" || key == "pending_shipment") return "not_shipped";
  if (key == "in_transit" || key == "delivering") return "shipped";
  return key;
}

bool condition_values_equal(const json::Value& a, const json::Value& b) {
  return condition_values_equal(ComparedValue(a), ComparedValue(b));
}

// Members are initialised in their declared order, so value must stay first: the others read it
// after given has been moved from.
ComparedValue::ComparedValue(json::Value given)
    : value(std::move(given)),
      number(numeric_value_of(value)),
      key(value.is_string() ? comparison_key(value.as_string()) : std::string()),
      meaningful(meaningful_value(value)) {
  if (!value.is_array()) return;
  elements.reserve(value.as_array().size());
  for (const json::Value& element : value.as_array()) elements.emplace_back(element);
}

bool condition_values_equal(const ComparedValue& a, const ComparedValue& b) {
  // The tolerance is absolute, about 2.2e-16: 0.1 + 0.2 and 0.3 differ by about 5.6e-17 and are
  // equal, but from 1 upwards neighbouring doubles lie at least that far apart, so only identical
  // numbers match. Numbers come before keys, so "1,000" equals "1000.0".
  if (a.number && b.number) return std::fabs(*a.number - *b.number) < std::numeric_limits<double>::epsilon();
  if (a.value.is_bool() && b.value.is_string()) return bool_matches_text(a.value.as_bool(), b.value.as_string());
  if (b.value.is_bool() && a.value.is_string()) return bool_matches_text(b.value.as_bool(), a.value.as_string());
  if (a.value.is_string() && b.value.is_string()) return a.key == b.key;
  // Reached by mixed kinds and by arrays and objects; the prepared elements are not used here.
  return a.value == b.value;
}

}  // namespace lumora::approvals
