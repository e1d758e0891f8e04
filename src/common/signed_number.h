// Whole numbers stored as text (counters and times in the meta table): a
// signed decimal read strictly. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumora {

// The value of a decimal with an optional leading '+' or '-' and at least one
// ASCII digit, fitting 64 bits; none for anything else (white space, a second
// sign, trailing characters, an overflow).
std::optional<std::int64_t> parse_signed(std::string_view text);

}  // namespace lumora
