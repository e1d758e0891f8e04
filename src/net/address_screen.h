// Screening of the hosts that a download from the open web may reach.
//
// A host name that reads as public may still resolve to this machine, to the
// local network or to a cloud's metadata service. Before such a download
// connects, its host is resolved here and every address it resolves to is
// screened; one refused address refuses the host. The first accepted
// address is answered so that the client connects to exactly that address
// (the name is not resolved a second time between check and connect).
//
// Refused ranges, and why:
//   IPv4  0.0.0.0/8        "this network", unspecified
//         10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16   private networks
//         100.64.0.0/10    shared address space (CGNAT), carrier-internal
//         127.0.0.0/8      loopback
//         169.254.0.0/16   link-local, cloud metadata services
//         192.0.0.0/24     protocol assignments (NAT64 discovery, DS-Lite)
//         192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24   documentation
//         198.18.0.0/15    benchmarking, used by test networks and proxies
//         224.0.0.0/4      multicast
//         240.0.0.0/4      reserved, 255.255.255.255 broadcast included
//   IPv6  ::, ::1          unspecified, loopback
//         ::ffff:0:0/96, ::/96   IPv4-mapped and IPv4-compatible forms:
//                          the embedded IPv4 address is screened
//         64:ff9b::/96     NAT64: the embedded IPv4 address is screened
//         fc00::/7         unique-local
//         fe80::/10        link-local
//         fec0::/10        former site-local
//         ff00::/8         multicast
//         2001:db8::/32    documentation
//         100::/64         discard-only
//
// Thread-safety: pure functions, and the default resolver is the system's
// asynchronous getaddrinfo, which is safe on any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumora::net {

// Answers the numeric addresses ("93.184.216.34", "2606:2800::1") a host
// name resolves to, or the cause of the failure.
using HostResolver = std::function<Result<std::vector<std::string>>(std::string_view host)>;

// The system resolver (getaddrinfo, any family, stream sockets), waited for
// at most `limit`: a lookup still running then is left to end by itself.
Result<std::vector<std::string>> resolve_host_addresses(std::string_view host,
                                                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// Why `address` (numeric IPv4 or IPv6 text, without brackets) may not be
// contacted, or nothing when it is a public address. An address that is not
// numeric text is refused too.
std::optional<std::string> refused_address_reason(std::string_view address);

// What a download from the open web that is refused says to the seller, one
// text per reason: an address that is not https, a host that is not a
// public domain name, and a name that resolves to an address that is not
// public (refused_address_reason says which range, for developers).
inline constexpr std::string_view kRefusedSchemeText = "只能从 https 网址下载，已拒绝下载";
inline constexpr std::string_view kRefusedHostNameText =
    "网址的主机必须是公网域名，不能是本机、局域网名称或 IP 地址，已拒绝下载";
inline constexpr std::string_view kRefusedNonPublicAddressText = "网址指向本机或内网地址，已拒绝下载";

// Resolves `host` (a name as a parsed address writes it) with `resolver`
// (the system's, waited for at most `limit`, when empty) and answers its
// addresses, all of them public; fails when the name does not resolve in
// time, or with kRefusedNonPublicAddressText when any of its addresses is
// refused.
Result<std::vector<std::string>> screen_public_host(std::string_view host, const HostResolver& resolver = {},
                                                    std::chrono::milliseconds limit = std::chrono::seconds(10));

// True for a host, as a parsed address writes it (lower case), that is a
// domain name others may reach: not "localhost", not under ".local", not an
// IPv4 address nor a bracketed IPv6 address.
bool is_domain_name_host(std::string_view host);

// How a checked download reaches the web (see HttpClientOptions::checked).
// The CA file and the host pins are honoured only while the service
// configuration honours test overrides (common/service_config.h): test
// programs only, never the desktop program, so a settings file can never
// point its downloads at a host of its choosing.
struct CheckedDownload {
  // Extra root certificates (PEM) instead of the system's: test tools only.
  std::string ca_file;
  // Host name -> address connected to without resolving or screening it:
  // test tools only, and only loopback addresses.
  std::map<std::string, std::string, std::less<>> host_pins;
  // Replaces the system resolver; tests answer chosen addresses with it.
  HostResolver resolver;
};

// Which addresses a host pin may name.
enum class PinnedAddresses {
  kLoopbackOnly,  // pins a download connects to without screening
  kAnyNumeric,    // pins that answer a screen's lookup instead of the system resolver
};

// The host pins of a test override: "host=address" pairs separated by
// commas or white space, host names folded to lower case; by default only
// the loopback addresses 127.0.0.1 and ::1 are taken, with kAnyNumeric any
// numeric IPv4 or IPv6 address; anything else is skipped.
std::map<std::string, std::string, std::less<>> read_host_pins(
    std::string_view text, PinnedAddresses taken = PinnedAddresses::kLoopbackOnly);

}  // namespace lumora::net
