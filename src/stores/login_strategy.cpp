/*
 * Maps a platform name to the way its accounts log in and decides whether an address lies within a
 * platform's domains. The name is matched by words in a fixed order, and the first match supplies
 * either a desktop client kind or a login page with its domain list. That list is what the host
 * check is later given to judge a window's address.
 */
#include "stores/login_strategy.h"

#include <string>

#include "common/text.h"
#include "domain/jd_platform_names.h"
#include "domain/platform_hosts.h"

namespace lumora::stores {
namespace {

bool contains(std::string_view key, std::string_view word) { return key.find(word) != std::string_view::npos; }

// "meituan", or "meituan" followed by '-', '_' or a blank and anything.
bool names_exactly(std::string_view key, std::string_view word) {
  if (key == word) return true;
  if (!key.starts_with(word) || key.size() == word.size()) return false;
  // The key is longer than the word here, so the index is valid: "meituan-1" passes, "meituans"
  // does not.
  const char next = key[word.size()];
  return next == '-' || next == '_' || next == ' ';
}

// Login address and domain list stay empty, so a host check against this strategy allows nothing.
PlatformLoginStrategy of_kind(LoginStrategyKind kind) {
  PlatformLoginStrategy strategy;
  strategy.kind = kind;
  return strategy;
}

PlatformLoginStrategy in_app(std::string_view login_url, std::span<const std::string_view> domains) {
  return {.kind = LoginStrategyKind::kInAppWebView, .login_url = login_url, .allowed_domains = domains};
}

}  // namespace

// The order decides names that hold several words: one with both "拼多多" and "淘宝" gets the Pinduoduo
// window, not the Qianniu client.
PlatformLoginStrategy platform_login_strategy(std::string_view platform) {
  if (domain::is_jd_platform(platform)) return of_kind(LoginStrategyKind::kJdMerchantClient);
  const std::string key = ascii_lower(trim(platform));
  if (contains(key, "美团") || names_exactly(key, "meituan")) return in_app(domain::kMeituanLoginUrl, domain::kMeituanDomains);
  if (contains(key, "拼多多") || names_exactly(key, "pinduoduo")) {
    return in_app(domain::kPinduoduoLoginUrl, domain::kPinduoduoDomains);
  }
  if (contains(key, "抖音") || contains(key, "douyin") || contains(key, "jinritemai")) {
    return in_app(domain::kDouyinShopLoginUrl, domain::kDouyinShopDomains);
  }
  if (contains(key, "闲鱼") || contains(key, "咸鱼") || contains(key, "xianyu") || contains(key, "goofish")) {
    return in_app(domain::kXianyuLoginUrl, domain::kXianyuDomains);
  }
  if (contains(key, "千牛") || contains(key, "淘宝") || contains(key, "taobao") || contains(key, "qianniu")) {
    return of_kind(LoginStrategyKind::kQianniuDesktopClient);
  }
  return {};
}

bool url_host_allowed(const net::WebAddress& address, std::span<const std::string_view> domains) {
  if (address.scheme != "https" || !address.has_host()) return false;
  const std::string host = ascii_lower(*address.host);
  for (std::string_view domain : domains) {
    const std::string wanted = ascii_lower(domain);
    if (host == wanted) return true;
    // The dot before the suffix keeps lookalike hosts out. For "example.com" (11 characters),
    // "a.example.com" has 13 and a dot at index 1, so it passes; "myexample.com" has "y" there and
    // fails.
    if (host.size() > wanted.size() + 1 && host.ends_with(wanted) && host[host.size() - wanted.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool url_host_allowed(std::string_view address, std::span<const std::string_view> domains) {
  auto parsed = net::parse_web_address(address);
  return parsed && url_host_allowed(*parsed, domains);
}

}  // namespace lumora::stores
