// The small address rules shared by every model call: joining an API
// address with an endpoint, recognising the local model router (which keeps
// the upstream keys itself, so no key is asked for) and recognising an
// exhausted provider balance. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::ai_gateway {

// The port of the local model router on the loopback address.
inline constexpr std::uint16_t kLocalRouterPort = 15721;

// The base address trimmed of white space and then of every trailing "/".
// Views the argument's bytes.
std::string_view trimmed_api_base(std::string_view base_url);

// trimmed_api_base, then one "/" and the endpoint unchanged ("chat/completions", "models",
// "images/generations", "images/edits").
std::string join_api_url(std::string_view base_url, std::string_view endpoint);

// True for an absolute http URL (WHATWG parsing) whose host is 127.0.0.1,
// localhost or [::1] and whose port is written and equals 15721; the path
// does not matter. https, another or no port, or text that does not parse
// give false.
bool is_local_router_address(std::string_view address);

// On a failed answer: the balance message when the status is 402, or the
// message contains "insufficient" or "balance" (ASCII case ignored) or
// "余额"; otherwise none. The message names the address's host and port:
// "服务商账户余额不足（<host>）。到该服务商控制台充值后重试即可，配置不用改。".
std::optional<std::string> detect_insufficient_balance(std::uint16_t status, std::string_view message,
                                                       std::string_view base_url);

}  // namespace lumora::ai_gateway
