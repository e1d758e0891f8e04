/*
 * Tries the strict JSON reader first and repairs the text only when that reading fails, so a
 * well-formed message is never copied or altered. The repair is one forward pass over escapes, and
 * what it returns goes through the same reader again.
 */
#include "cdp/protocol_text.h"

#include <cstdint>
#include <optional>

namespace lumora::cdp {
namespace {

constexpr std::string_view kReplacement = "\\ufffd";

// The code unit of the \uXXXX escape at `at`, when there is one.
std::optional<std::uint32_t> escape_at(std::string_view text, std::size_t at) {
  // The length test comes first, so a position at or past the end, as the look-ahead for a second
  // half may pass, gives no escape.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    // Each digit shifts in four bits: d83d grows as 0xd, 0xd8, 0xd83, 0xd83d.
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_leading(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trailing(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string with_lone_surrogates_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '\\') {
      out.push_back(text[at++]);
      continue;
    }
    // Backslashes occur only inside strings, each starting one escape.
    const std::optional<std::uint32_t> unit = escape_at(text, at);
    if (!unit) {
      // Taking two characters keeps an escaped backslash whole, so a "u" after it is not read as
      // an escape.
      out.append(text.substr(at, 2));
      at += 2;
      continue;
    }
    if (is_leading(*unit)) {
      const std::optional<std::uint32_t> next = escape_at(text, at + 6);
      if (next && is_trailing(*next)) {
        out.append(text.substr(at, 12));
        at += 12;
        continue;
      }
      out.append(kReplacement);
    } else if (is_trailing(*unit)) {
      out.append(kReplacement);
    } else {
      out.append(text.substr(at, 6));
    }
    // Only the lone half is passed; the escape after it is examined afresh and may start a valid
    // pair.
    at += 6;
  }
  return out;
}

json::ReadResult<json::Value> parse_protocol_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) parsed = json::parse(with_lone_surrogates_replaced(text));
  return parsed;
}

}  // namespace lumora::cdp
