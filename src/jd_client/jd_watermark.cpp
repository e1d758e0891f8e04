/*
 * Turns client message ids and stored texts into comparable numbers, and keeps such numbers as
 * decimal text in `meta`. One strict digit parser reads both sides, so an id and a watermark
 * compare by value and not by text. The writers replace whatever stands under the key without
 * comparing it, so a caller that wants a rising value compares first.
 */
#include "jd_client/jd_watermark.h"

#include <charconv>

#include "common/hashing.h"
#include "common/text.h"
#include "db/meta_values.h"

namespace lumora::jd_client {
namespace {

// Plain ASCII digits only: from_chars alone would also take a leading '-'
// for signed types and stops quietly at the first non-digit.
std::optional<std::uint64_t> parse_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number over 64 bits, such as 18446744073709551616, passes the digit loop and is refused here
  // through the error code.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> jd_stable_mid(const desktop::JdMessage& message) {
  return parse_digits(trim(message.external_id));
}

std::string jd_reception_mid_key(std::string_view account_id, std::string_view customer_key) {
  return std::string(kJdReceptionMidKeyPrefix) + fnv1a64_fields_hex({account_id, customer_key});
}

std::optional<std::uint64_t> parse_jd_watermark(std::string_view stored) {
  // Only one '+' is taken off: "+7" gives 7, while "++7" fails on the second sign.
  if (stored.starts_with('+')) stored.remove_prefix(1);
  return parse_digits(stored);
}

Result<std::optional<std::uint64_t>> read_jd_watermark(db::DbConnection& connection, std::string_view key) {
  const auto stored = LUMORA_TRY(db::read_meta_text(connection, key));
  if (!stored) return std::nullopt;
  return parse_jd_watermark(*stored);
}

Status store_meta_unsigned(db::DbConnection& connection, std::string_view key, std::uint64_t value) {
  return db::write_meta_text(connection, key, std::to_string(value));
}

Status store_meta_integer(db::DbConnection& connection, std::string_view key, std::int64_t value) {
  return db::write_meta_text(connection, key, std::to_string(value));
}

}  // namespace lumora::jd_client
