/*
 * Hides secrets by running a text through five passes, each reading the whole output of the one
 * before; no state outlives a call. The passes after the first share one scheme: `from` marks the
 * first byte not yet copied, the stretch before a match is copied unchanged, a mark replaces the
 * secret, and the tail is appended after the loop. The searches that ignore letter case run on a
 * lowered copy whose positions are used on the original text, so both must have the same length.
 */
#include "cloud_client/secret_masking.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ai_gateway/key_masking.h"
#include "common/text.h"
#include "net/secret_query.h"

namespace lumora::cloud_client {
namespace {

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

bool is_space(char c) { return c == ' ' || c == '\t'; }

// The end of a parameter's or a bearer's value: white space, a quote, "&",
// ",", ";" or the end of the text.
std::size_t value_end(std::string_view text, std::size_t from) {
  // A stop character at `from` itself gives back `from`, which the callers take as an empty value
  // and leave alone.
  std::size_t end = from;
  while (end < text.size()) {
    const char c = text[end];
    if (is_space(c) || is_line_break(c) || c == '"' || c == '\'' || c == '&' || c == ',' || c == ';') break;
    ++end;
  }
  return end;
}

std::string mask_known(std::string_view text, std::span<const std::string> known_secrets) {
  std::vector<std::string_view> secrets;
  for (const std::string& secret : known_secrets) {
    std::string_view value = trim(secret);
    if (value.size() >= kShortestKnownSecret) secrets.push_back(value);
  }
  // Longer first, so a key that holds another is hidden whole.
  std::sort(secrets.begin(), secrets.end(), [](auto a, auto b) { return a.size() > b.size(); });
  std::string out(text);
  // Each round searches the result of the round before: with "abcdefgh" and "abcdefghij" both
  // known, the shorter going first would break up the longer one and leave "ij" readable.
  for (std::string_view secret : secrets) out = ai_gateway::mask_api_key(out, secret);
  return out;
}

std::string mask_sk_keys(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find("sk-"); at != std::string_view::npos; at = text.find("sk-", from)) {
    out.append(text.substr(from, at - from));
    out.append(kHiddenKeyMark);
    // The run may be empty, so a bare "sk-" is replaced too, and every round moves forward by at
    // least three bytes.
    std::size_t end = at + 3;
    while (end < text.size() && is_key_char(text[end])) ++end;
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

// From a credential header's name (any case) to the end of its line.
std::string mask_credential_lines(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kMarkers = {"cookie", "authorization"};
  const std::string lower = ascii_lower(text);
  std::string out;
  std::size_t from = 0;
  while (true) {
    std::size_t at = std::string::npos;
    // npos is the largest value, so the minimum is the nearest marker and stays npos only when
    // neither is found.
    for (std::string_view marker : kMarkers) at = std::min(at, lower.find(marker, from));
    if (at == std::string::npos) break;
    out.append(text.substr(from, at - from));
    out.append(kHiddenCredentialMark);
    // The name is hidden along with its value from where the marker starts: "Set-Cookie: a=1"
    // becomes "Set-" and the mark.
    std::size_t end = at;
    while (end < text.size() && !is_line_break(text[end])) ++end;
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

// The value after "bearer " (any case).
std::string mask_bearer_values(std::string_view text) {
  const std::string lower = ascii_lower(text);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = lower.find("bearer"); at != std::string::npos; at = lower.find("bearer", from)) {
    std::size_t start = at + 6;
    std::size_t value = start;
    while (value < text.size() && is_space(text[value])) ++value;
    const std::size_t end = value_end(text, value);
    // No space after the word ("bearers") or no value behind it ("bearer ,") masks nothing; the
    // word is copied and the search resumes after it, so the loop cannot stall.
    if (value == start || end == value) {
      out.append(text.substr(from, start - from));
      from = start;
      continue;
    }
    out.append(text.substr(from, value - from));
    out.append(kHiddenCredentialMark);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

// The value of a parameter whose name names a secret (net::is_secret_name:
// it ends in token, secret or password, is key or ends in api_key, app_key,
// access_key ..., or is sign, pwd, auth ...),
// after "=" or ":".
std::string mask_parameters(std::string_view text) {
  const std::string lower = ascii_lower(text);
  std::string out;
  std::size_t from = 0;
  // `scan` moves past every sign looked at, `from` only past masked values; a `continue` therefore
  // leaves the skipped text to be copied later.
  std::size_t scan = 0;
  while (scan < text.size()) {
    const std::size_t sign = text.find_first_of("=:", scan);
    if (sign == std::string_view::npos) break;
    scan = sign + 1;
    // Stepping back over spaces and a double quote finds the name in JSON such as "token": "abc";
    // stopping at `from` keeps the name out of text already handled.
    std::size_t name_end = sign;
    while (name_end > from && (is_space(text[name_end - 1]) || text[name_end - 1] == '"')) --name_end;
    std::size_t name_start = name_end;
    while (name_start > from && is_key_char(text[name_start - 1])) --name_start;
    const std::string_view name = std::string_view(lower).substr(name_start, name_end - name_start);
    if (!net::is_secret_name(name)) continue;
    std::size_t value = sign + 1;
    while (value < text.size() && (is_space(text[value]) || text[value] == '"' || text[value] == '\'')) ++value;
    const std::size_t end = value_end(text, value);
    if (end == value) continue;
    const std::string_view found = text.substr(value, end - value);
    // A value that is exactly a mark keeps it; one with more text attached differs and is replaced
    // whole.
    if (found == kHiddenKeyMark || found == kHiddenCredentialMark) continue;
    out.append(text.substr(from, value - from));
    out.append(kHiddenCredentialMark);
    from = end;
    // Resuming after the value keeps a sign inside it from being read as a new parameter:
    // "token=a=b&x=1" keeps "&x=1" and loses all of "a=b".
    scan = end;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string mask_secrets_in_text(std::string_view text, std::span<const std::string> known_secrets) {
  // Held keys go first, while they are still whole: for a known "ab,cdefgh" in "token=ab,cdefgh"
  // the parameter pass alone would stop at the comma and leave the rest.
  std::string masked = mask_known(text, known_secrets);
  masked = mask_sk_keys(masked);
  masked = mask_credential_lines(masked);
  masked = mask_bearer_values(masked);
  return mask_parameters(masked);
}

std::string mask_known_secrets(std::string_view text, std::span<const std::string> known_secrets) {
  return mask_known(text, known_secrets);
}

}  // namespace lumora::cloud_client
