#include "stores/login_observation.h"

#include "common/text.h"

namespace lumora::stores {
namespace {

bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

}  // namespace

std::string normalize_identity_text(std::string_view text) {
  std::string kept;
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char c = decode_utf8_at(text, offset);
    if (!is_white_space(c.code_point) && !is_ascii_punctuation(c.code_point)) {
      kept.append(text.substr(offset, c.length));
    }
    offset += c.length;
  }
  return to_lower(kept);
}

std::string store_fingerprint(std::string_view store_id) { return "local-store:" + std::string(store_id); }

}  // namespace lumora::stores
