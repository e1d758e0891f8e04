/*
 * Builds the comparison texts a login observation carries: a name reduced to its significant
 * characters, and a prefixed store id.
 */
#include "stores/login_observation.h"

#include "common/text.h"

namespace lumora::stores {

std::string normalize_identity_text(std::string_view text) {
  std::string kept;
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char c = decode_utf8_at(text, offset);
    if (!is_white_space(c.code_point) && !is_ascii_punctuation(c.code_point)) {
      // Copies the original bytes, so multi-byte characters stay whole: "A-b 店" ends as "ab店".
      kept.append(text.substr(offset, c.length));
    }
    offset += c.length;
  }
  return to_lower(kept);
}

std::string store_fingerprint(std::string_view store_id) { return "local-store:" + std::string(store_id); }

}  // namespace lumora::stores
