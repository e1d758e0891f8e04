/*
 * Decides whether a typed address may be used and hands back the parser's spelling of it. Both
 * validators parse first, run their checks on the parsed parts, and return the message of the
 * first check that fails, so the order of the checks decides which message the user sees. They
 * share the credentials test with the yes/no query at the end.
 */
#include "ai_model_center/address_checks.h"

#include <array>

#include <fmt/format.h>

#include "ai_gateway/api_address.h"
#include "common/text.h"
#include "db/seed/builtin_providers.h"
#include "net/secret_query.h"
#include "net/web_address.h"

namespace lumora::ai_model_center {
namespace {

// Domains that documentation and forms put where a real domain belongs.
constexpr std::array<std::string_view, 6> kPlaceholderDomains{
    "example.com", "example.org", "example.net", "your-domain.com", "yourdomain.com", "your-api-domain.com",
};

bool is_placeholder_host(std::string_view host) {
  for (const std::string_view domain : kPlaceholderDomains) {
    if (host == domain) return true;
    // Matches subdomains only at a dot: in "api.example.com" the character at 15 - 11 - 1 = 3 is
    // '.', so it matches, while "myexample.com" has 'y' at index 1 and does not. The size test
    // comes first because the index would otherwise wrap below zero.
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool has_credentials(const net::WebAddress& url) { return !url.username.empty() || !url.password.empty(); }

}  // namespace

Result<std::string> validate_api_base_url(std::string_view address) {
  const std::string_view text = ai_gateway::trimmed_api_base(address);
  if (text.empty()) return fail(fmt::format("请填写服务商真实 API 地址，例如 {}", db::kDeepSeekApiBaseUrl));
  auto url = net::parse_web_address(text);
  if (!url) return fail(std::string(kApiAddressInvalid));
  if (url->scheme != "http" && url->scheme != "https") return fail(std::string(kApiAddressSchemeRefused));
  // Needs both the text and its parsed form, so it compares the trimmed text that was parsed, not
  // the raw argument.
  if (!net::plain_reading_agrees(text, *url)) return fail(std::string(kApiAddressAmbiguous));
  const std::string host = ascii_lower(url->host.value_or(""));
  if (is_placeholder_host(host)) {
    return fail(host + " 是示例占位地址，不是真实接口。请填写服务商控制台给出的 API 地址");
  }
  if (has_credentials(*url)) return fail(std::string(kApiAddressHasCredentials));
  LUMORA_TRY(net::refuse_secret_query(*url, kApiAddressName));
  LUMORA_TRY(ai_gateway::refuse_query_or_fragment(text, kApiAddressName));
  // The written form, which is what gets stored and requested; an empty
  // path comes back as "/", dropped like the text's own trailing slashes.
  const std::string written = url->href();
  return std::string(ai_gateway::trimmed_api_base(written));
}

Result<std::string> validate_recommended_config_url(std::string_view link) {
  auto url = net::parse_web_address(link);
  if (!url) return fail(std::string(kConfigLinkInvalid));
  if (!url->has_host()) return fail(std::string(kConfigLinkWithoutHost));
  // The host is dereferenced here, so the has_host check has to stay above.
  const bool loopback = net::is_loopback_host(*url->host);
  if (url->scheme != "https" && !(url->scheme == "http" && loopback)) {
    return fail(std::string(kConfigLinkNotHttps));
  }
  if (!net::plain_reading_agrees(link, *url)) return fail(std::string(kConfigLinkAmbiguous));
  if (has_credentials(*url)) return fail(std::string(kConfigLinkHasCredentials));
  return url->href();
}

bool address_has_credentials(std::string_view address) {
  const auto url = net::parse_web_address(trim(address));
  // Text that does not parse also gives false.
  return url && has_credentials(*url);
}

}  // namespace lumora::ai_model_center
