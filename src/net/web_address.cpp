#include "net/web_address.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "net/web_host.h"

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

// A backslash separates like a slash in the special schemes only.
bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

std::size_t find_slash(std::string_view text, bool special) {
  return special ? text.find_first_of("/\\") : text.find('/');
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_single_dot(std::string_view segment) { return segment == "." || ascii_lower(segment) == "%2e"; }
bool is_double_dot(std::string_view segment) {
  const std::string lower = ascii_lower(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The segments of a hierarchical path while it is read.
struct PathReader {
  bool special = false;
  bool file = false;
  std::vector<std::string> segments;

  // ".." removes the last segment, except a "file:" drive letter that is
  // the only one.
  void shorten() {
    if (file && segments.size() == 1 && segments[0].size() == 2 && is_ascii_alpha(segments[0][0]) &&
        segments[0][1] == ':') {
      return;
    }
    if (!segments.empty()) segments.pop_back();
  }

  // Reads segment after segment up to the end of `text`, which starts
  // behind the path's first slash (or where no slash leads). A "." or ".."
  // at the end leaves an empty last segment, so the path still ends in "/".
  void read(std::string_view text) {
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = find_slash(text.substr(start), special);
      const bool last = slash == std::string_view::npos;
      std::string segment = percent_encode(text.substr(start, slash), in_path_set);
      if (is_double_dot(segment)) {
        shorten();
        if (last) segments.emplace_back();
      } else if (is_single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        if (file && segments.empty() && is_windows_drive_letter(segment)) segment[1] = ':';
        segments.push_back(std::move(segment));
      }
      if (last) return;
      start += slash + 1;
    }
  }

  // The path after a host: `rest` is empty or starts with its slash. A
  // special address always has a path ("/" at least); another has none
  // when nothing follows the host.
  void read_after_host(std::string_view rest) {
    if (!special && rest.empty()) return;
    if (!rest.empty()) rest.remove_prefix(1);
    read(rest);
  }

  std::string written() const {
    std::string out;
    for (const std::string& segment : segments) out += "/" + segment;
    return out;
  }
};

Status parse_port(WebAddress& url, std::string_view port) {
  if (!std::ranges::all_of(port, is_ascii_digit)) return fail("invalid port");
  if (port.empty()) return {};
  std::uint32_t number = 0;
  for (const char c : port) {
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    if (number > 65535) return fail("invalid port");
  }
  if (default_port(url.scheme) != number) url.port = static_cast<std::uint16_t>(number);
  return {};
}

// User information, host and port of a scheme other than "file".
Status parse_authority(WebAddress& url, std::string_view authority, bool special) {
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // Earlier "@"s belong to the user information, encoded; the first ":"
    // starts the password.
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
  if (host.empty() && (special || port_start != std::string_view::npos)) return fail("missing host");
  if (port_start != std::string_view::npos) LUMORA_TRY(parse_port(url, authority.substr(port_start + 1)));
  url.host = host.empty() ? std::string() : LUMORA_TRY(parse_host(host, special));
  return {};
}

// A "file:" address has a host (empty for this machine, "localhost"
// included) and never user information or a port; a drive letter where
// the host would be belongs to the path.
Status parse_file(WebAddress& url, std::string_view rest, PathReader& path) {
  url.host = std::string();
  if (rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true)) {
    rest.remove_prefix(2);
    const std::size_t end = find_slash(rest, true);
    const std::string_view host = rest.substr(0, end);
    if (is_windows_drive_letter(host)) {
      path.read(rest);
      return {};
    }
    if (!host.empty()) {
      url.host = LUMORA_TRY(parse_host(host, true));
      if (url.host == "localhost") url.host = std::string();
    }
    path.read_after_host(end == std::string_view::npos ? std::string_view() : rest.substr(end));
    return {};
  }
  if (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
  path.read(rest);
  return {};
}

Status parse_hierarchy(WebAddress& url, std::string_view rest, bool special) {
  PathReader path;
  path.special = special;
  path.file = url.scheme == "file";
  if (path.file) {
    LUMORA_TRY(parse_file(url, rest, path));
  } else if (special || rest.starts_with("//")) {
    // The special schemes take any number of slashes and backslashes here.
    std::size_t skipped = special ? 0 : 2;
    while (special && skipped < rest.size() && is_slash(rest[skipped], true)) ++skipped;
    rest.remove_prefix(skipped);
    const std::size_t end = find_slash(rest, special);
    LUMORA_TRY(parse_authority(url, rest.substr(0, end), special));
    path.read_after_host(end == std::string_view::npos ? std::string_view() : rest.substr(end));
  } else if (rest.starts_with('/')) {
    path.read(rest.substr(1));
  } else {
    url.path = percent_encode(rest, in_c0_control_set);  // an opaque path
    return {};
  }
  url.path = path.written();
  return {};
}

// The text without surrounding controls and spaces and without tabs and
// line breaks anywhere.
std::string cleaned(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  return text;
}

std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text[0])) return 0;
  std::size_t length = 0;
  while (length < text.size() && (is_ascii_alpha(text[length]) || is_ascii_digit(text[length]) ||
                                  text[length] == '+' || text[length] == '-' || text[length] == '.')) {
    ++length;
  }
  return length < text.size() && text[length] == ':' ? length : 0;
}

}  // namespace

bool same_origin(const WebAddress& a, const WebAddress& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto first = parse_web_address(a);
  auto second = parse_web_address(b);
  return first && second && first->has_host() && same_origin(*first, *second);
}

Result<WebAddress> parse_web_address(std::string_view input) {
  const std::string text = cleaned(input);
  if (!is_valid_utf8(text)) return fail("invalid UTF-8");
  const std::size_t scheme = scheme_length(text);
  if (scheme == 0) return fail("missing scheme");

  WebAddress url;
  url.scheme = ascii_lower(std::string_view(text).substr(0, scheme));
  const bool special = is_special_scheme(url.scheme);
  // The first "#" starts the fragment and the first "?" before it the
  // query, wherever they stand: both end a host, a port or a path.
  std::string_view rest = std::string_view(text).substr(scheme + 1);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), in_fragment_set);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1), special ? in_special_query_set : in_query_set);
    rest = rest.substr(0, question);
  }
  LUMORA_TRY(parse_hierarchy(url, rest, special));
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
  } else if (path.starts_with("//")) {
    // Without "/." the empty first segment would read as an authority.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

bool plain_reading_agrees(std::string_view input, const WebAddress& address) {
  const std::size_t colon = input.find(':');
  if (colon == std::string_view::npos || ascii_lower(input.substr(0, colon)) != address.scheme) return false;
  std::string_view authority = input.substr(colon + 1);
  if (!authority.starts_with("//")) return !address.host;
  authority.remove_prefix(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::size_t port_colon = authority.find(':');
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    port_colon = close + 1 < authority.size() ? close + 1 : std::string_view::npos;
    if (port_colon != std::string_view::npos && authority[port_colon] != ':') return false;
  }
  const std::string_view port = port_colon == std::string_view::npos ? "" : authority.substr(port_colon + 1);
  auto host = parse_host(authority.substr(0, port_colon), is_special_scheme(address.scheme));
  if (!host || !address.host || *host != *address.host) return false;
  WebAddress plain;
  plain.scheme = address.scheme;
  if (!parse_port(plain, port)) return false;
  return plain.port == address.port;
}

bool has_two_readings(std::string_view input) {
  const std::string_view text = trim(input);
  const auto address = parse_web_address(text);
  return address && !plain_reading_agrees(text, *address);
}

std::optional<WebAddress> parse_base_address(std::string_view input) {
  auto address = parse_web_address(input);
  if (!address || !address->has_host() || address->query || address->fragment) return std::nullopt;
  if (!plain_reading_agrees(trim(input), *address)) return std::nullopt;
  while (address->path.ends_with('/')) address->path.pop_back();
  return std::move(*address);
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool is_trusted_service_address(const WebAddress& address) {
  if (!address.has_host() || !address.username.empty() || !address.password.empty()) return false;
  return address.scheme == "https" || (address.scheme == "http" && is_loopback_host(*address.host));
}

}  // namespace lumora::net
