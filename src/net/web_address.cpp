#include "net/web_address.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <utf8proc.h>

#include "common/text.h"
#include "net/punycode.h"

namespace lumora::net {
namespace {

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The percent-encode sets, each a superset of the one before.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}

std::string percent_encode(std::string_view text, bool (*in_set)(unsigned char)) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_set(byte)) out += fmt::format("%{:02X}", byte);
    else out.push_back(c);
  }
  return out;
}

bool is_forbidden_host_code_point(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// ---- IPv4 -------------------------------------------------------------------

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values
// beyond 2^32 are capped (they fail the range checks either way).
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
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), is_ascii_hex);
}

Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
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
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

// ---- IPv6 -------------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> pieces{};
  int piece = 0;
  int compress = -1;
  std::size_t at = 0;
  const auto c = [&](std::size_t offset = 0) -> int { return at + offset < text.size() ? text[at + offset] : -1; };
  const auto bad = [] { return fail("invalid IPv6 address"); };
  if (c() == ':') {
    if (c(1) != ':') return bad();
    at += 2;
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
      if (length == 0 || piece > 6) return bad();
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
      if (c() == -1) return bad();
    } else if (c() != -1) {
      return bad();
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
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
  // The first longest run of two or more zero pieces is written as "::".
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
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ":";
  }
  return out + "]";
}

// ---- Domains ----------------------------------------------------------------

// A label written "xn--…" must be the Punycode of some Unicode text, as a
// browser checks it; anything else (and a label that would overflow the
// decoder's counters) makes the host invalid.
bool is_valid_ace_label(std::string_view label) {
  if (label.size() < 4 || ascii_lower(label.substr(0, 4)) != "xn--") return true;
  const auto decoded = punycode_decode(label.substr(4));
  return decoded && !decoded->empty();
}

// The ASCII form of a domain: ASCII text is lower-cased; other text is
// mapped by Unicode compatibility decomposition and case folding (with the
// ideographic full stops as label separators), and each label that is not
// ASCII is written in Punycode behind "xn--".
Result<std::string> domain_to_ascii(std::string_view domain) {
  if (std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lowered = ascii_lower(domain);
    for (const std::string_view label : split_dots(lowered)) {
      if (!is_valid_ace_label(label)) return fail("invalid domain");
    }
    return lowered;
  }
  if (!is_valid_utf8(domain)) return fail("invalid domain");
  std::string dotted;
  for (std::size_t i = 0; i < domain.size();) {
    const Utf8Char ch = decode_utf8_at(domain, i);
    if (ch.code_point == 0x3002 || ch.code_point == 0xFF0E || ch.code_point == 0xFF61) dotted.push_back('.');
    else dotted.append(domain.substr(i, ch.length));
    i += ch.length;
  }
  utf8proc_uint8_t* mapped = utf8proc_NFKC_Casefold(reinterpret_cast<const utf8proc_uint8_t*>(dotted.c_str()));
  if (mapped == nullptr) return fail("invalid domain");
  const std::string folded(reinterpret_cast<const char*>(mapped));
  std::free(mapped);
  std::string out;
  const std::vector<std::string_view> labels = split_dots(folded);
  for (std::size_t n = 0; n < labels.size(); ++n) {
    const std::string_view label = labels[n];
    if (n > 0) out.push_back('.');
    std::u32string points;
    bool ascii = true;
    for (std::size_t i = 0; i < label.size();) {
      const Utf8Char ch = decode_utf8_at(label, i);
      points.push_back(ch.code_point);
      ascii = ascii && ch.code_point < 0x80;
      i += ch.length;
    }
    if (ascii) {
      if (!is_valid_ace_label(label)) return fail("invalid domain");
      out += label;
      continue;
    }
    const auto encoded = punycode_encode(points);
    if (!encoded) return fail("invalid domain");
    out += "xn--" + *encoded;
  }
  return out;
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (const char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return fail("invalid host");
    }
    return percent_encode(input, in_c0_control_set);
  }
  const std::string ascii = LUMORA_TRY(domain_to_ascii(percent_decode(input)));
  if (ascii.empty()) return fail("empty host");
  for (const char c : ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return fail("invalid host");
  }
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// ---- Authority, path, query and fragment -------------------------------------

Status parse_authority(WebAddress& url, std::string_view authority, bool special) {
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), in_userinfo_set);
    if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), in_userinfo_set);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("missing host");
  }
  bool in_brackets = false;
  std::size_t port_start = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size() && port_start == std::string_view::npos; ++i) {
    if (authority[i] == '[') in_brackets = true;
    else if (authority[i] == ']') in_brackets = false;
    else if (authority[i] == ':' && !in_brackets) port_start = i;
  }
  const std::string_view host = authority.substr(0, port_start);
  if (host.empty() && special) return fail("missing host");
  if (port_start != std::string_view::npos) {
    if (host.empty()) return fail("missing host");
    const std::string_view port = authority.substr(port_start + 1);
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) return fail("invalid port");
    if (!port.empty()) {
      std::uint32_t number = 0;
      for (const char c : port) {
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
        if (number > 65535) return fail("invalid port");
      }
      if (default_port(url.scheme) != number) url.port = static_cast<std::uint16_t>(number);
    }
  }
  url.host = host.empty() ? std::string() : LUMORA_TRY(parse_host(host, special));
  return {};
}

bool is_single_dot(std::string_view segment) { return segment == "." || ascii_lower(segment) == "%2e"; }
bool is_double_dot(std::string_view segment) {
  const std::string lower = ascii_lower(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// A path that begins with "/" (or is empty), resolved segment by segment.
std::string normalized_path(std::string_view path, bool special) {
  std::string text(path);
  if (special) std::replace(text.begin(), text.end(), '\\', '/');
  if (text.empty()) return special ? "/" : "";
  std::vector<std::string> segments;
  std::string_view rest = std::string_view(text).substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = rest.substr(0, slash);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, in_path_set));
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  return out.empty() ? "/" : out;
}

void parse_tail(WebAddress& url, std::string_view tail, bool special, bool opaque) {
  if (const std::size_t hash = tail.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(tail.substr(hash + 1), in_fragment_set);
    tail = tail.substr(0, hash);
  }
  if (const std::size_t question = tail.find('?'); question != std::string_view::npos) {
    url.query = percent_encode(tail.substr(question + 1), special ? in_special_query_set : in_query_set);
    tail = tail.substr(0, question);
  }
  url.path = opaque ? percent_encode(tail, in_c0_control_set) : normalized_path(tail, special);
}

}  // namespace

Result<WebAddress> parse_web_address(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  if (text.empty() || !is_ascii_alpha(text[0])) return fail("missing scheme");
  std::size_t colon = 0;
  while (colon < text.size() && (is_ascii_alpha(text[colon]) || is_ascii_digit(text[colon]) ||
                                 text[colon] == '+' || text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  if (colon == text.size() || text[colon] != ':') return fail("missing scheme");

  WebAddress url;
  url.scheme = ascii_lower(std::string_view(text).substr(0, colon));
  std::string_view rest = std::string_view(text).substr(colon + 1);
  const bool special = is_special_scheme(url.scheme);
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  bool has_authority = false;
  if (special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }
  if (has_authority) {
    const std::size_t end = rest.find_first_of(special ? std::string_view("/\\?#") : std::string_view("/?#"));
    LUMORA_TRY(parse_authority(url, rest.substr(0, end), special && url.scheme != "file"));
    if (url.scheme == "file" && url.host == "localhost") url.host = std::string();
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  } else if (url.scheme == "file") {
    url.host = std::string();
  }
  const bool opaque = !special && !has_authority && !rest.starts_with('/');
  parse_tail(url, rest, special, opaque);
  return url;
}

std::string WebAddress::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace lumora::net
