// Punycode decoding, the reading of an "xn--" label of a host name back
// into the Unicode text it encodes. Encoding is ICU's (domain_name.h); the
// decoder serves the checks ICU leaves to the caller.
//
// The decoder works on 32-bit counters and refuses a label whose numbers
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

// The code points a Punycode text (without "xn--") stands for. Nothing for a
// text that is no valid Punycode: longer than kMaxPunycodeLabel, a character
// that is no digit where one is needed, a label ending mid-number, counters
// that would overflow, or a decoded code point above U+10FFFF, a surrogate
// or an ASCII one (those are written before the '-', never encoded).
std::optional<std::u32string> punycode_decode(std::string_view text);

}  // namespace lumora::net
