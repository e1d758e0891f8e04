// A reader over one JSON text (RFC 8259, UTF-8): whitespace, strings with
// their escapes, the three number kinds, literals, free values, and the
// separators of arrays and objects, with errors that carry the line and
// column where reading stopped. Every array or object read as a value takes
// one unit of a nesting budget of 128, so deep input fails with "recursion
// limit exceeded" instead of exhausting the stack; values that are passed
// over are skipped without recursion. One reader per text and thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/error.h"
#include "common/json/value.h"

namespace lumora::json {

class TextReader {
 public:
  static constexpr int kNestingBudget = 128;

  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips whitespace and returns the next byte without consuming it.
  std::optional<char> peek();
  void advance() { ++index_; }

  // An error positioned after what has been consumed.
  Error error_here(std::string message) const;
  // A syntax error at the byte being looked at (it counts as read).
  Error error_at_peek(std::string message) const;

  // Takes and gives back one unit of the nesting budget.
  ReadResult<void> enter();
  void leave() { ++budget_; }

  // Reads the string starting at the current '"'.
  ReadResult<std::string> read_string();
  // Reads the number starting at the current '-' or digit: unsigned when it
  // fits u64, signed when negative and within i64, otherwise a float.
  ReadResult<Value> read_number();
  // Reads one whole value of any kind.
  ReadResult<Value> read_value();
  // Passes over one well-formed value.
  ReadResult<void> skip_value();
  // Describes the value at the current position for an invalid-type error:
  // scalars are consumed, an array or object is only looked at.
  ReadResult<std::string> describe_next();
  // Invalid-type error for the value at the current position.
  Error invalid_type_here(std::string_view expected);

  // Separators. first_* is true before the first element or member.
  // Returns true when an element follows, false at ']' (consumed).
  ReadResult<bool> next_element(bool& first);
  // Returns true when a member follows, false at '}' (consumed).
  ReadResult<bool> next_member(bool& first);
  // Reads a member's key and its colon.
  ReadResult<std::string> read_key();
  // After the last element a record's array form may hold: ']' closes it.
  ReadResult<void> end_fixed_array();

  // Requires that only whitespace remains.
  ReadResult<void> finish();

 private:
  Position position_of(std::size_t index) const;
  ReadResult<void> read_literal(std::string_view word);
  ReadResult<void> skip_scalar();
  ReadResult<unsigned> read_hex4();

  std::string_view text_;
  std::size_t index_ = 0;
  int budget_ = kNestingBudget;
};

// Parses a whole JSON text into a value; duplicate keys keep the last value.
ReadResult<Value> parse(std::string_view text);

}  // namespace lumora::json
