// Reading errors and the texts that describe what was found where a value
// of another kind was expected. An error raised while reading JSON text
// carries the line and column where reading stopped; one raised while
// reading an already parsed value carries none.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace lumora::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

struct Error {
  std::string message;
  std::optional<Position> position;

  // The message, followed by " at line L column C" when it has a position.
  std::string text() const;
};

template <class T>
using ReadResult = std::expected<T, Error>;

inline std::unexpected<Error> read_error(std::string message) {
  return std::unexpected(Error{std::move(message), std::nullopt});
}

// What was found: "null", "boolean `true`", "integer `12`",
// "floating point `1.5`", "string \"x\"", "sequence", "map". A string (and
// the variant name of unknown_variant) that looks like a key
// (common/key_shape.h) reads "[已隐藏]" whatever the field; one longer than
// 64 characters is cut to its first 32 and "…".
std::string describe_found(const Value& value);
std::string describe_string(std::string_view text);
std::string describe_integer(std::int64_t number);
std::string describe_unsigned(std::uint64_t number);
std::string describe_float(double number);

// The text that stands in for a hidden value in a message.
inline constexpr std::string_view kHiddenValue = "[已隐藏]";

// True for a name that carries a key: one ending in "key" or "Key" (which
// takes in "apiKey", "ApiKey", "api_key").
bool names_a_key(std::string_view name);

// The message with every value it repeats replaced by "[已隐藏]", keeping
// its form: `string "sk-1"` becomes `string "[已隐藏]"`, likewise the text of
// "integer `…`", "floating point `…`" and "unknown variant `…`".
std::string hide_found_values(std::string_view message);

// The error as read for the field or argument `name`: its message with the
// values hidden when the name carries a key, unchanged otherwise.
Error hide_values_for(std::string_view name, Error error);

// Message builders.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view given, std::span<const std::string_view> names);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

}  // namespace lumora::json
