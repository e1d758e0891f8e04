#include "common/signed_number.h"

#include <charconv>
#include <system_error>

namespace lumora {

std::optional<std::int64_t> parse_signed(std::string_view text) {
  // from_chars takes a leading '-' itself but no '+'; after either sign a
  // digit must follow.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace lumora
