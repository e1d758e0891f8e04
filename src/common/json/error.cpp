#include "common/json/error.h"

#include <fmt/format.h>

#include "common/json/writer.h"
#include "common/key_shape.h"
#include "common/text.h"

namespace lumora::json {

std::string Error::text() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

bool names_a_key(std::string_view name) { return name.ends_with("key") || name.ends_with("Key"); }

std::string hide_found_values(std::string_view message) {
  // Each value in a message opens with one of these and runs to the closing
  // mark; a string's content is escaped, so its end is the first bare quote,
  // and a variant's text is raw, so its end is the last "`, expected ".
  struct Form {
    std::string_view open;
    std::string_view close;
  };
  constexpr Form kForms[] = {
      {"string \"", "\""},
      {"integer `", "`"},
      {"floating point `", "`"},
      {"unknown variant `", "`, expected "},
  };
  std::string out;
  std::size_t at = 0;
  while (at < message.size()) {
    const std::string_view rest = message.substr(at);
    const Form* form = nullptr;
    for (const Form& candidate : kForms) {
      if (rest.starts_with(candidate.open)) form = &candidate;
    }
    if (form == nullptr) {
      out.push_back(message[at++]);
      continue;
    }
    std::size_t end = form->open.size();
    if (form->open.starts_with("string")) {
      while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
    } else if (form->open.starts_with("unknown")) {
      end = rest.rfind(form->close);
      if (end != std::string_view::npos && end < form->open.size()) end = std::string_view::npos;
    } else {
      end = rest.find(form->close, end);
    }
    out.append(form->open).append(kHiddenValue).append(form->close);
    if (end == std::string_view::npos || end >= rest.size()) break;
    at += end + form->close.size();
  }
  return out;
}

Error hide_values_for(std::string_view name, Error error) {
  if (names_a_key(name)) error.message = hide_found_values(error.message);
  return error;
}

namespace {

// A message repeats at most this many characters of a value: enough to
// recognise it, never a whole pasted document.
constexpr std::size_t kEchoedChars = 64;
constexpr std::size_t kEchoedPrefixChars = 32;
constexpr std::string_view kCutMark = "…";

// What a message repeats of a value the reader was given: a key typed into
// the wrong field is hidden whatever field it came in, and a long value is
// cut to its first characters.
std::string echoed_value(std::string_view text) {
  if (looks_like_api_key(text)) return std::string(kHiddenValue);
  if (char_count(text) <= kEchoedChars) return std::string(text);
  return truncate_chars(text, kEchoedPrefixChars) + std::string(kCutMark);
}

}  // namespace

std::string describe_string(std::string_view text) {
  const std::string echoed = echoed_value(text);
  std::string out = "string \"";
  for (unsigned char c : echoed) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_integer(std::int64_t number) { return fmt::format("integer `{}`", number); }
std::string describe_unsigned(std::uint64_t number) { return fmt::format("integer `{}`", number); }
std::string describe_float(double number) {
  return fmt::format("floating point `{}`", format_double(number));
}

std::string describe_found(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::kUnsigned: return describe_unsigned(value.as_unsigned());
    case Value::Kind::kSigned: return describe_integer(value.as_signed());
    case Value::Kind::kFloat: return describe_float(value.as_float());
    case Value::Kind::kString: return describe_string(value.as_string());
    case Value::Kind::kArray: return "sequence";
    case Value::Kind::kObject: return "map";
  }
  return "null";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view given, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", echoed_value(given), one_of(names));
}

}  // namespace lumora::json
