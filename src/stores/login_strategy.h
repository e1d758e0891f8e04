// How an account of a platform logs in, and which addresses its windows may
// show: through JD's merchant desktop client, through the Qianniu desktop
// workbench, or in an in-app window on the platform's login page that may
// only navigate within the platform's own domains.
//
// Pure functions; safe on any thread.
#pragma once

#include <span>
#include <string_view>

#include "net/web_address.h"

namespace lumora::stores {

enum class LoginStrategyKind { kJdMerchantClient, kQianniuDesktopClient, kInAppWebView, kUnsupported };

struct PlatformLoginStrategy {
  LoginStrategyKind kind = LoginStrategyKind::kUnsupported;
  // In-app web view only: the first page of a new login window and the
  // domains (with their subdomains) its pages may lie on.
  std::string_view login_url;
  std::span<const std::string_view> allowed_domains;
};

// The strategy for a platform name as a seller typed it. JD names (the
// whole name, untrimmed) go to the JD client first; then the trimmed, ASCII
// lower-cased name is tested for Meituan, Pinduoduo, Douyin shop, Xianyu and
// Qianniu words in that order. Tmall names have no strategy.
PlatformLoginStrategy platform_login_strategy(std::string_view platform);

// True when the address is https and its host is one of the domains or a
// subdomain of one (".domain" at the end), ASCII case ignored. An address
// without a host, any other scheme and an empty list give false.
bool url_host_allowed(const net::WebAddress& address, std::span<const std::string_view> domains);
// The same for an address text; one that does not parse gives false.
bool url_host_allowed(std::string_view address, std::span<const std::string_view> domains);

}  // namespace lumora::stores
