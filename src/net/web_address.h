// Absolute web addresses parsed and written back the way browsers handle
// them (no base address): tabs and line breaks are removed and surrounding
// controls and spaces ignored, the scheme is folded to lower case, the
// special schemes (http, https, ws, wss, ftp) take any number of slashes or
// backslashes before the host, user information is split off, hosts are
// parsed as web_host.h says, a default port is dropped, the path's "." and
// ".." segments are resolved, and "file:" addresses get their own host and
// drive-letter rules. An address written back parses to the same address.
// Used wherever the system compares or checks an address, and by the HTTP
// client, which takes only parsed addresses: what was checked is what is
// requested.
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
  // The path as written back: "/"-separated segments (each after its "/"),
  // or, for an address like "mailto:x" or "about:blank", its opaque rest.
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool operator==(const WebAddress&) const = default;

  // True when the host is present and not empty.
  bool has_host() const { return host && !host->empty(); }
  // The address written back: scheme, "//" and the authority when there is
  // a host, the path (behind "/." when it would otherwise read as an
  // authority), query, fragment.
  std::string href() const;
};

// Parses an absolute address. On failure (no scheme, text that is not
// UTF-8, a missing or invalid host of a special scheme, a bad port, a bad
// IPv4 or IPv6 address) the error is a short English reason.
Result<WebAddress> parse_web_address(std::string_view input);

// True when both name one origin: the same scheme, host and port (paths,
// user information and the rest may differ).
bool same_origin(const WebAddress& a, const WebAddress& b);
// The same for two addresses as text: false when either does not parse or
// the first has no host.
bool same_origin(std::string_view a, std::string_view b);

// True when a plain reading of `input` names the same scheme, host and port
// as `address`, the address parsed from it. The plain reading is the one of
// HTTP libraries and of older software: the scheme up to the first ":",
// then exactly "//", the authority up to the first "/", "?" or "#" (a
// backslash is an ordinary character there), user information up to the
// authority's last "@", the port after the host. An address on which the
// two readings part ("http://127.0.0.1:15721\@evil.example/") means one
// host to one reader and another to the next, so the checks of addresses a
// seller types refuse it.
bool plain_reading_agrees(std::string_view input, const WebAddress& address);

// True when `input` parses (parse_web_address, after trimming spaces) and
// the plain reading names another scheme, host or port: an address a
// seller types that must be refused before it is stored.
bool has_two_readings(std::string_view input);

// The base address a service is reached under, as the checks of addresses a
// seller or a setting names take it: parsed, read alike by the plain reading
// (plain_reading_agrees), with a host and without query or fragment (a path
// joined to it must stay the path), its path without trailing "/". None
// for any other text. The caller checks scheme and user information with
// its own texts and stores or requests the address written back.
std::optional<WebAddress> parse_base_address(std::string_view input);

// True for the loopback host names as a parsed address writes them:
// "127.0.0.1", "localhost" and "[::1]". The one loopback test of the
// program: every "local only" rule (DevTools, local router, http allowed on
// this machine) goes through it, so they all agree on what is local.
bool is_loopback_host(std::string_view host);

// True for an address that may carry a seller's secrets or pictures: https,
// or http only on a loopback host (is_loopback_host), and no user name or
// password. Services named by someone else (the cloud, an update service, a
// shared image service) must pass it before anything is sent to them.
bool is_trusted_service_address(const WebAddress& address);

}  // namespace lumora::net
