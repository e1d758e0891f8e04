/*
 * Converts between bytes and Base64 text. Both directions share one alphabet: the encoder indexes
 * it, and the decoder uses a reverse table built from it at compile time, so the two cannot drift
 * apart. The decoder checks the length, sets the padding aside, then checks each symbol and
 * finally the leftover bits, returning the first failure it meets.
 */
#include "common/base64.h"

#include <array>

namespace lumora {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_values() {
  std::array<int, 256> values{};
  // -1 marks bytes outside the alphabet, '=' included, so padding in the wrong place fails as an
  // invalid symbol.
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return values;
}
constexpr std::array<int, 256> kValues = make_values();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Written in place into its final size: a page's tens of megabytes go
  // through here on their way to the browser.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* to = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, to += 4) {
    const unsigned group = unsigned{in[i]} << 16 | unsigned{in[i + 1]} << 8 | unsigned{in[i + 2]};
    to[0] = kAlphabet[group >> 18 & 63];
    to[1] = kAlphabet[group >> 12 & 63];
    to[2] = kAlphabet[group >> 6 & 63];
    to[3] = kAlphabet[group & 63];
  }
  // One leftover byte gives two symbols and keeps two '=' of the initial fill ("M" becomes
  // "TQ=="); two bytes give three symbols and keep one.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned group = unsigned{in[i]} << 16;
    if (rest == 2) group |= unsigned{in[i + 1]} << 8;
    to[0] = kAlphabet[group >> 18 & 63];
    to[1] = kAlphabet[group >> 12 & 63];
    if (rest == 2) to[2] = kAlphabet[group >> 6 & 63];
  }
  return out;
}

Result<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid length " + std::to_string(text.size()));
  std::size_t padding = 0;
  // At most two '=' are set aside, so "====" still fails at offset 0.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;
  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  unsigned accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const int value = kValues[static_cast<unsigned char>(text[i])];
    if (value < 0) return fail("invalid symbol at offset " + std::to_string(i));
    accumulator = (accumulator << 6 | static_cast<unsigned>(value)) & 0xFFFFFF;
    bits += 6;
    // For "TQ==" two symbols make 12 bits: 8 go out as 'M' and 4 stay pending as zeros. "TR=="
    // leaves 0001 pending and is refused after the loop.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(accumulator >> bits & 0xFF));
    }
  }
  // What is left over must be the zero fill of the last symbol.
  if ((accumulator & ((1u << bits) - 1)) != 0) return fail("invalid last symbol");
  return out;
}

}  // namespace lumora
