// Compact JSON text writing: no whitespace between tokens, strings escaped
// only where JSON requires it (Chinese and the solidus stay as UTF-8), floats
// in their shortest round-trip form ("1.0" for whole values, null when not
// finite). Free-form objects come out with keys in ascending byte order.
// Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace lumora::json {

// Appends text as a JSON string. Escapes \" \\ \b \t \n \f \r, other control
// characters as \u00xx (lower-case hex); invalid UTF-8 bytes become U+FFFD so
// the output is always valid JSON.
void write_string(std::string& out, std::string_view text);
// Appends a 64-bit float: shortest digits that read back to the same value;
// plain notation for decimal exponents -5..15 with at least one fraction
// digit, otherwise d.ddde±N; null when not finite.
void write_double(std::string& out, double number);
// The same with the shortest digits of a 32-bit float.
void write_float(std::string& out, float number);
void write_integer(std::string& out, std::int64_t number);
void write_unsigned(std::string& out, std::uint64_t number);
void write_value(std::string& out, const Value& value);

// One object written member by member straight into `out`, for a text that
// is built as often as a message's records are: the same bytes as to_text
// gives for the object value with these members, without building the value.
// The caller names the members in ascending byte order of their keys, each
// key once, as an object value keeps them (checked in debug builds); finish()
// closes the object. Nested objects and lists other than of texts go through
// value().
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  ObjectWriter& text(std::string_view key, std::string_view text);
  // The text, or null without one.
  ObjectWriter& text_or_null(std::string_view key, const std::optional<std::string>& text);
  ObjectWriter& boolean(std::string_view key, bool flag);
  ObjectWriter& null(std::string_view key);
  // As write_double: null when not finite.
  ObjectWriter& number(std::string_view key, double number);
  ObjectWriter& integer(std::string_view key, std::int64_t number);
  ObjectWriter& texts(std::string_view key, std::span<const std::string> texts);
  ObjectWriter& value(std::string_view key, const Value& value);
  void finish() { out_.push_back('}'); }

 private:
  void key(std::string_view key);

  std::string& out_;
#ifndef NDEBUG
  // A copy: the caller's key may be a temporary gone by the next member.
  std::string last_key_;
#endif
  bool first_ = true;
};

// The float alone, as write_double writes it ("null" when not finite).
std::string format_double(double number);
std::string format_float(float number);

// A whole value as compact JSON text.
std::string to_text(const Value& value);

// Compact JSON text (as the writers above give it) laid out for people: one
// member or element per line, two spaces of indentation per level, ": "
// after each key, empty objects and arrays kept as "{}" and "[]", no line
// feed after the last character. Members keep their order, so a record
// written in its declared order stays in that order.
std::string indent_json_text(std::string_view compact);

}  // namespace lumora::json
