// The host of a web address, parsed and written the way browsers do: an
// IPv6 address in brackets in its shortest form, an IPv4 address in any
// numeric form (2130706433, 0x7f.1, 0177.0.0.1) in dotted decimal, a domain
// of a special scheme percent-decoded and mapped to ASCII (domain_name.h),
// and the host of any other scheme kept as written, percent-encoded.
//
// Thread-safety: pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::net {

// The host as an address writes it back. `special` is true for the
// schemes whose hosts are domains or IP addresses (http, https, ws, wss,
// ftp, file). Fails for an empty domain, a character no host may hold (NUL
// included, also percent-encoded), a bad IPv4 or IPv6 address, or a domain
// the international mapping refuses.
Result<std::string> parse_host(std::string_view input, bool special);

}  // namespace lumora::net
