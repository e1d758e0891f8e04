/*
 * Replaces a key in a text with the fixed mask, in one pass per spelling of the key.
 */
#include "ai_gateway/key_masking.h"

#include "common/text.h"

namespace lumora::ai_gateway {

std::string mask_api_key(std::string_view text, std::optional<std::string_view> key) {
  // An empty key would match at every position without moving the search on, so the loop below
  // would never end.
  if (!key || key->empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(*key); at != std::string_view::npos; at = text.find(*key, from)) {
    out.append(text, from, at - from);
    out += kMaskedKey;
    from = at + key->size();
  }
  out.append(text, from);
  return out;
}

std::string mask_sent_key(std::string_view text, std::string_view key) {
  std::string masked = mask_api_key(text, key);
  const std::string_view trimmed = trim(key);
  // A key given as "abc " but echoed as "abc" escapes the first pass.
  if (trimmed.size() != key.size()) masked = mask_api_key(masked, trimmed);
  return masked;
}

}  // namespace lumora::ai_gateway
