/*
 * Decodes a Punycode label by copying its plain ASCII part and then inserting one code point for
 * each base-36 number that follows. The code point n, the position i and the bias carry over from
 * number to number, so the numbers can only be read in order. A fault anywhere discards the whole
 * result.
 */
#include "net/punycode.h"

#include <cstdint>
#include <limits>

namespace lumora::net {
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;
constexpr std::uint32_t kMaxInt = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

bool is_scalar_value(std::uint32_t cp) { return cp <= kMaxCodePoint && !(cp >= 0xD800 && cp <= 0xDFFF); }

// The digit's value, or kBase for a character that is no digit.
std::uint32_t decode_digit(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0') + 26;
  return kBase;
}

// This is k - bias held between 1 and 26: with a bias of 72, k = 36 and 72 give 1 and k = 108
// gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

// `points` counts the new code point too, so it is at least 1 and the division is defined.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

}  // namespace

std::optional<std::u32string> punycode_decode(std::string_view text) {
  if (text.size() > kMaxPunycodeLabel) return std::nullopt;
  std::u32string out;
  // Everything before the last '-' is copied as it stands.
  const std::size_t delimiter = text.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos) {
    for (const char c : text.substr(0, delimiter)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      out.push_back(static_cast<unsigned char>(c));
    }
    in = delimiter + 1;
  }
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  // Example "bcher-kva": the digits 10, 21, 0 with weights 1, 35, 1225 give i = 745. With length
  // 6, n grows by 124 to 252 (ü) and i becomes 1, which makes "bücher".
  while (in < text.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= text.size()) return std::nullopt;
      const std::uint32_t digit = decode_digit(text[in++]);
      if (digit >= kBase) return std::nullopt;
      // Tested by division before the sum is formed, since the unsigned arithmetic below would
      // wrap silently.
      if (digit > (kMaxInt - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      // A digit below its threshold is the last of its number.
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto length = static_cast<std::uint32_t>(out.size()) + 1;
    // i is at least 1 after an insertion, so old_i is 0 for the first number only.
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxInt - n) return std::nullopt;
    n += i / length;
    // The remainder lies between 0 and the current size, so it is a valid place to insert, the end
    // included.
    i %= length;
    if (n < 0x80 || !is_scalar_value(n)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    // Steps past the new character, so a following number of 0 puts the same code point right
    // after it.
    ++i;
  }
  return out;
}

}  // namespace lumora::net
