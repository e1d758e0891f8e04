// Absolute web addresses parsed and written back the way browsers handle
// them (no base address): tabs and line breaks are removed and surrounding
// controls and spaces ignored, the scheme is folded to lower case, the
// special schemes (http, https, ws, wss, ftp, file) take any number of
// slashes or backslashes before the host, user information is split off,
// hosts are percent-decoded, mapped to ASCII (international names through
// Unicode compatibility mapping, case folding and Punycode) and lower-cased,
// IPv4 hosts in any numeric form (2130706433, 0x7f.1, 0177.0.0.1) and IPv6
// hosts are written in their canonical forms, a default port is dropped and
// the path's "." and ".." segments are resolved. Used wherever the system
// compares or checks an address a seller typed.
//
// Pure functions on values; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::net {

struct WebAddress {
  std::string scheme;                 // lower case, without ":"
  std::string username;               // percent-encoded; empty when none
  std::string password;               // percent-encoded; empty when none
  std::optional<std::string> host;    // none for an address without authority
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // True when the host is present and not empty.
  bool has_host() const { return host && !host->empty(); }
  // The address written back: scheme, "//" and the authority when there is
  // a host, the path ("/" for a special scheme without one), query, fragment.
  std::string href() const;
};

// Parses an absolute address. On failure (no scheme, a missing or invalid
// host of a special scheme, a bad port, a bad IPv4 or IPv6 address) the
// error is a short English reason.
Result<WebAddress> parse_web_address(std::string_view input);

// True for the loopback host names as a parsed address writes them:
// "127.0.0.1", "localhost" and "[::1]". The one loopback test of the
// program: every "local only" rule (DevTools, local router, http allowed on
// this machine) goes through it, so they all agree on what is local.
bool is_loopback_host(std::string_view host);

}  // namespace lumora::net
