/*
 * Turns the host text of a URL into the one spelling that is written back, or an error. parse_host
 * picks the path: bracketed text is read into eight 16-bit pieces and written out again; a
 * non-special host is checked and percent-encoded; a special one is decoded, mapped to ASCII and
 * checked, then becomes dotted decimal if its last label looks numeric. That order matters, since
 * the character check and the numeric test must see the decoded, mapped text.
 */
#include "net/web_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "net/domain_name.h"

namespace lumora::net {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that passed is_ascii_hex. Setting bit 0x20 lowercases a letter, so 'F' becomes
// 'f' and gives 15.
int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool is_forbidden_host_code_point(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}
bool is_forbidden_domain_code_point(unsigned char c) {
  // '%' is refused because the text is already percent-decoded: "%2541" arrives as "%41" and fails
  // instead of being decoded twice.
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// ---- IPv4 -------------------------------------------------------------------

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal ("0x"
// alone is 0). Values beyond 2^32 are capped (they fail the range checks
// either way).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    int digit = 0;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    else return std::nullopt;
    // The cap keeps a long digit string from wrapping around to a small valid number; 2^33 is
    // still above the largest limit in parse_ipv4, 2^32.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_labels(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone are enough, even where ipv4_number refuses them: "09" is not valid octal, so the
  // host goes to parse_ipv4 and fails there instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_labels(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return fail("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  // The last part fills the bytes the earlier ones leave: with two parts it has 24 bits, so
  // "0x7f.1" is (127 << 24) + 1, written 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

// ---- IPv6 -------------------------------------------------------------------

using Ipv6Pieces = std::array<std::uint16_t, 8>;

Result<Ipv6Pieces> read_ipv6(std::string_view text) {
  Ipv6Pieces pieces{};
  int piece = 0;
  int compress = -1;
  std::size_t at = 0;
  const auto c = [&](std::size_t offset = 0) -> int { return at + offset < text.size() ? text[at + offset] : -1; };
  const auto bad = [] { return fail("invalid IPv6 address"); };
  if (c() == ':') {
    if (c(1) != ':') return bad();
    at += 2;
    // The gap counts as one zero piece for now; compress is the index just after it, and the swaps
    // after the loop widen the gap.
    compress = ++piece;
  }
  while (c() != -1) {
    if (piece == 8) return bad();
    if (c() == ':') {
      if (compress != -1) return bad();
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && c() != -1 && is_ascii_hex(static_cast<char>(c()))) {
      value = value * 16 + hex_value(static_cast<char>(c()));
      ++at;
      ++length;
    }
    if (c() == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0 || piece > 6) return bad();
      // The digits just read as hexadecimal belong to the first octet, so step back and read them
      // again as decimal.
      at -= length;
      int numbers_seen = 0;
      while (c() != -1) {
        if (numbers_seen > 0) {
          if (c() != '.' || numbers_seen >= 4) return bad();
          ++at;
        }
        if (c() == -1 || !is_ascii_digit(static_cast<char>(c()))) return bad();
        int octet = -1;
        while (c() != -1 && is_ascii_digit(static_cast<char>(c()))) {
          const int digit = c() - '0';
          if (octet == 0) return bad();
          octet = octet < 0 ? digit : octet * 10 + digit;
          if (octet > 255) return bad();
          ++at;
        }
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + octet);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (c() == ':') {
      ++at;
      // A single colon at the end fails, as in "1:"; the second colon of "1::" is left for the
      // compress branch above.
      if (c() == -1) return bad();
    } else if (c() != -1) {
      return bad();
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first. For "1::2" piece is 3 and
    // compress 2, so one swap takes the 2 from index 2 to index 7 and leaves zeros between.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  return pieces;
}

// In brackets, the first longest run of two or more zero pieces as "::".
std::string write_ipv6(const Ipv6Pieces& pieces) {
  int best_start = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before has already written its colon, so one more completes the "::"; only a run
      // at the start needs both.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ":";
  }
  return out + "]";
}

// '%' passes through unchanged, so escapes already in the host are not encoded twice.
std::string percent_encode_controls(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) out += fmt::format("%{:02X}", byte);
    else out.push_back(c);
  }
  return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("invalid IPv6 address");
    return write_ipv6(LUMORA_TRY(read_ipv6(input.substr(1, input.size() - 2))));
  }
  if (!special) {
    if (std::ranges::any_of(input, [](char c) { return is_forbidden_host_code_point(static_cast<unsigned char>(c)); })) {
      return fail("invalid host");
    }
    return percent_encode_controls(input);
  }
  // The decoded text keeps its length: a "%00" is a NUL inside the name,
  // refused below, never the end of it.
  const std::string ascii = LUMORA_TRY(domain_to_ascii(percent_decode(input)));
  if (std::ranges::any_of(ascii, [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); })) {
    return fail("invalid host");
  }
  // Once the last label looks numeric, a bad address is an error and not a domain: "1.2.3.4.5"
  // fails.
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

}  // namespace lumora::net
