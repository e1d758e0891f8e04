// The small address rules shared by every model call: joining an API
// address with an endpoint, recognising the local model router (which keeps
// the upstream keys itself, so no key is asked for) and recognising an
// exhausted provider balance. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::ai_gateway {

// The port of the local model router on the loopback address.
inline constexpr std::uint16_t kLocalRouterPort = 15721;

// The base address trimmed of white space and then of every trailing "/".
// Views the argument's bytes.
std::string_view trimmed_api_base(std::string_view base_url);

// trimmed_api_base, then one "/" and the endpoint unchanged ("chat/completions", "models",
// "images/generations", "images/edits").
std::string join_api_url(std::string_view base_url, std::string_view endpoint);

// What a model or media address whose scheme, host or port reads one way to
// the HTTP client and another to the eye (net::has_two_readings) says, after
// the address's name: the same words when it is typed and saved and when an
// address stored before that check is about to be sent to.
inline constexpr std::string_view kModelAddressName = "模型地址";
inline constexpr std::string_view kMediaAddressName = "视觉与生图接口地址";
inline constexpr std::string_view kTwoReadingsText =
    "写法有歧义（协议、主机或端口有两种读法），请按服务商给出的标准格式填写";

// What an address with a "?" query or a "#" fragment says, after the
// address's name: the endpoint is joined after the whole text, so it would
// land inside the query or the fragment and the request would go to the
// address itself, never to chat/completions, models or images.
inline constexpr std::string_view kQueryOrFragmentText =
    "不能带「?」后的参数或「#」后的片段：接口路径会接在它们后面，请求到不了服务商的接口。请只填写到 /v1 这样的路径";

// Fails with `name` + kTwoReadingsText when `base_url` has two readings, so
// that nothing (the key least of all) goes to a host other than the one the
// seller saw; succeeds for every other text, which the send itself judges.
Status refuse_two_readings(std::string_view base_url, std::string_view name);

// Fails with `name` + kQueryOrFragmentText when `base_url` (trimmed, without
// trailing "/") parses with a query or a fragment, even an empty one. Used
// where an address is typed and saved, and by the model centre's tests;
// an address stored before is still sent as it stands.
Status refuse_query_or_fragment(std::string_view base_url, std::string_view name);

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
