/*
 * Decides whether a text contains something shaped like an API key. The text is cut into runs of
 * word characters, and each run is tested for a known prefix first, then for the length and
 * character mix of a random token. The first match ends the scan.
 */
#include "common/key_shape.h"

#include <array>

namespace lumora {
namespace {

constexpr std::array<std::string_view, 7> kKeyPrefixes = {"sk-", "sk_", "AIza", "gsk_", "xai-", "AKID", "AKIA"};
constexpr std::size_t kMixedTokenLength = 20;
constexpr std::size_t kLongTokenLength = 32;

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

bool is_word_char(char c) { return is_lower(c) || is_upper(c) || is_digit(c) || c == '-' || c == '_' || c == '.'; }

bool looks_like_token(std::string_view word) {
  // A UUID with letters and digits would otherwise pass the 32-character rule below.
  if (word.size() < kMixedTokenLength || is_uuid(word)) return false;
  bool lower = false;
  bool upper = false;
  bool digit = false;
  for (const char c : word) {
    lower = lower || is_lower(c);
    upper = upper || is_upper(c);
    digit = digit || is_digit(c);
  }
  if (!digit || !(lower || upper)) return false;
  // Mixed case with a digit suffices from 20 characters; single case needs 32, so 25 lower-case
  // letters and digits do not match.
  return (lower && upper) || word.size() >= kLongTokenLength;
}

bool word_looks_like_key(std::string_view word) {
  for (const std::string_view prefix : kKeyPrefixes) {
    // The prefix must be followed by something: "sk-" alone fails, "sk-a" matches.
    if (word.size() > prefix.size() && word.starts_with(prefix)) return true;
  }
  return looks_like_token(word);
}

}  // namespace

bool looks_like_api_key(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !is_word_char(text[at])) ++at;
    // In "key=sk-a" the '=' ends the first run, so the prefix starts the second.
    std::size_t end = at;
    while (end < text.size() && is_word_char(text[end])) ++end;
    if (end > at && word_looks_like_key(text.substr(at, end - at))) return true;
    at = end;
  }
  return false;
}

}  // namespace lumora
