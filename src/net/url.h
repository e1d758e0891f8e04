// Parsing of absolute http(s) URLs the way the WHATWG URL Standard does it
// for special schemes: tabs and line breaks removed, scheme and host folded
// to lower case, backslashes taken as slashes, user information split off,
// percent-decoded hosts, IPv4 addresses in any of their numeric forms
// (2130706433, 0x7f.1, 0177.0.0.1) and compressed IPv6 addresses
// normalised, a default port dropped. Enough to compare hosts and ports of
// addresses that a seller typed; other schemes are reported as such
// without parsing their rest.
//
// Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::net {

struct ParsedUrl {
  std::string scheme;    // lower case, without ":"
  std::string username;  // as written (percent-encoded)
  std::optional<std::string> password;
  std::string host;      // serialised: lower-case name, dotted IPv4, "[v6]"
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path_and_rest;          // from the first "/", "?" or "#" after the host
  bool special = true;   // http, https, ws, wss, ftp; false: only scheme is set
};

// The URL, or none when the text is not an absolute URL: no scheme, an
// empty or invalid host of a special scheme, a bad port, a bad IPv4 or
// IPv6 address. Surrounding C0 controls and spaces are ignored.
std::optional<ParsedUrl> parse_url(std::string_view text);

}  // namespace lumora::net
