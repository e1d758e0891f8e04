// Random identifiers: version-4 UUIDs from the operating system's secure
// random source (libsodium) and the row ids built from them.
//
// Thread-safety: every function may be called from any thread; libsodium is
// initialised once, on first use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumora {

using Uuid = std::array<std::uint8_t, 16>;

// Returns 16 random bytes with the version nibble set to 4 and the variant
// bits to 10xx (RFC 4122).
Uuid random_uuid_v4();

// Returns the UUID as 32 lowercase hexadecimal digits without hyphens.
std::string uuid_simple(const Uuid& uuid);

// Returns the UUID in the 8-4-4-4-12 lowercase form.
std::string uuid_hyphenated(const Uuid& uuid);

// Returns `prefix` followed by a fresh random UUID in simple form,
// for example "outbox-" + 32 hexadecimal digits.
std::string new_row_id(std::string_view prefix);

// Returns `prefix` followed by a fresh random UUID in hyphenated form.
std::string new_hyphenated_id(std::string_view prefix);

}  // namespace lumora
