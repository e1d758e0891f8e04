// Absolute web addresses parsed the way browsers parse them (the WHATWG URL
// Standard, without a base address), for the checks of the addresses a
// seller types into the model centre: the scheme is folded to lower case,
// the special schemes (http, https, ws, wss, ftp, file) take any number of
// slashes before the host, hosts are percent-decoded, mapped to ASCII
// (international names through Unicode compatibility mapping, case folding
// and Punycode), lower-cased, and IPv4 and IPv6 hosts
// are read and written in their canonical forms; a default port is dropped.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::ai_model_center {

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

// Parses an absolute address; the error is a short English reason.
Result<WebAddress> parse_web_address(std::string_view input);

}  // namespace lumora::ai_model_center
