/*
 * Cleans a provider's base address, joins it with an endpoint, and answers questions about it.
 * Joining and the query check start from the same trimmed text, so what is checked matches what is
 * later extended. Both refusals put the caller's name for the address in front of the reason, and
 * the query check lets a text that does not parse through.
 */
#include "ai_gateway/api_address.h"

#include "common/text.h"
#include "net/web_address.h"

namespace lumora::ai_gateway {

namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// Host and port as the seller entered them: the address without its
// scheme, trailing slashes and path.
std::string_view balance_host(std::string_view base_url) {
  // "host:8443/v1/" becomes "host:8443": the port stays because only a "/" ends the cut. Without
  // any "/", find gives npos and substr keeps the whole text.
  std::string_view host = trim(base_url);
  while (host.starts_with("https://")) host.remove_prefix(8);
  while (host.starts_with("http://")) host.remove_prefix(7);
  host = without_trailing_slashes(host);
  return host.substr(0, host.find('/'));
}

}  // namespace

std::string_view trimmed_api_base(std::string_view base_url) { return without_trailing_slashes(trim(base_url)); }

std::string join_api_url(std::string_view base_url, std::string_view endpoint) {
  std::string url(trimmed_api_base(base_url));
  url.push_back('/');
  url += endpoint;
  return url;
}

Status refuse_two_readings(std::string_view base_url, std::string_view name) {
  if (net::has_two_readings(base_url)) return fail(std::string(name) + std::string(kTwoReadingsText));
  return {};
}

Status refuse_query_or_fragment(std::string_view base_url, std::string_view name) {
  const auto url = net::parse_web_address(trimmed_api_base(base_url));
  if (url && (url->query || url->fragment)) return fail(std::string(name) + std::string(kQueryOrFragmentText));
  return {};
}

bool is_local_router_address(std::string_view address) {
  auto url = net::parse_web_address(trim(address));
  if (!url || url->scheme != "http") return false;
  if (!url->host || !net::is_loopback_host(*url->host)) return false;
  // A missing port compares unequal to the constant, so an address on the scheme's default port
  // gives false without a test of its own.
  return url->port == kLocalRouterPort;
}

std::optional<std::string> detect_insufficient_balance(std::uint16_t status, std::string_view message,
                                                       std::string_view base_url) {
  const std::string lowered = ascii_lower(message);
  // One sign is enough: a 402 with an empty message counts, and so does a 200 whose message
  // mentions a balance, so call this for failed answers only.
  const bool exhausted = status == 402 || lowered.find("insufficient") != std::string::npos ||
                         lowered.find("balance") != std::string::npos ||
                         message.find("余额") != std::string_view::npos;
  if (!exhausted) return std::nullopt;
  return "服务商账户余额不足（" + std::string(balance_host(base_url)) + "）。到该服务商控制台充值后重试即可，配置不用改。";
}

}  // namespace lumora::ai_gateway
