/*
 * Decides from addresses alone whether a window has to be navigated: the allowed domains are
 * tested first, then a special rule for Meituan hosts.
 */
#include "stores/session_navigation.h"

#include "domain/platform_hosts.h"
#include "net/web_address.h"
#include "stores/login_strategy.h"

namespace lumora::stores {
namespace {

// The host as the address parser writes it (lower case); empty when none.
std::string host_of(std::string_view address) {
  auto parsed = net::parse_web_address(address);
  return parsed && parsed->host ? *parsed->host : std::string();
}

}  // namespace

bool needs_session_navigation(std::string_view current_url, std::string_view target_url,
                              std::span<const std::string_view> allowed_domains) {
  if (!url_host_allowed(current_url, allowed_domains)) return true;
  const std::string target_host = host_of(target_url);
  // The window is on an allowed domain by now, so for other targets it stays where it is.
  if (target_host != domain::kMeituanMerchantHost && target_host != domain::kMeituanPharmacyHost) return false;
  const std::string current_host = host_of(current_url);
  // True even when current and target are both on the merchant host, since paths are not compared.
  return current_host == domain::kMeituanMerchantHost || current_host == domain::kMeituanPassportHost;
}

}  // namespace lumora::stores
