// Punycode, the encoding of a domain label's Unicode text in ASCII letters,
// digits and hyphens, written after "xn--" in a host name.
//
// Both directions work on 32-bit counters and refuse a label whose numbers
// would pass their largest value instead of wrapping around, so a crafted
// label can neither decode into other text nor make the loops run away.
//
// Thread-safety: pure functions; may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::net {

// Longest label (in characters) the decoder takes; the decoder's work grows
// with the square of the length, and a DNS label is at most 63.
inline constexpr std::size_t kMaxPunycodeLabel = 1024;

// The Punycode of `code_points` (without "xn--"): the basic (ASCII) code
// points, a '-' when there are any, then the others as digits. Nothing when
// a code point is not a Unicode scalar value or the counters would overflow.
std::optional<std::string> punycode_encode(std::u32string_view code_points);

// The code points a Punycode text (without "xn--") stands for. Nothing for a
// text that is no valid Punycode: longer than kMaxPunycodeLabel, a character
// that is no digit where one is needed, a label ending mid-number, counters
// that would overflow, or a decoded code point above U+10FFFF, a surrogate
// or an ASCII one (those are written before the '-', never encoded).
std::optional<std::u32string> punycode_decode(std::string_view text);

}  // namespace lumora::net
