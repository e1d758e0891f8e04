/*
 * Builds the one address a session window should show for an account, and judges a window's
 * current address against it. workbench_page_url turns a platform name and an account reference
 * into that address. The two checks parse it again and tell the platform from its host, so neither
 * needs a platform argument. Addresses are compared by their parsed parts, not as text, with a
 * separate rule for each workbench host. Nothing is kept between calls.
 */
#include "sessions/workbench_route.h"

#include <fmt/format.h>

#include <vector>

#include "approvals/approval_kind.h"
#include "common/text.h"
#include "domain/platform_hosts.h"
#include "domain/platform_names.h"
#include "net/web_address.h"

namespace lumora::sessions {
namespace {

constexpr std::string_view kXianyuWorkbenchPath = "/im";
constexpr std::string_view kMeituanWorkbenchPath = "/im";
constexpr std::string_view kPinduoduoWorkbenchPath = "/chat-merchant";
constexpr std::size_t kMaxShopReferenceLength = 32;

// Digits only, so the reference can go into the query without percent-encoding: "12&x" fails at
// the '&'.
bool is_shop_reference(std::string_view reference) {
  if (reference.empty() || reference.size() > kMaxShopReferenceLength) return false;
  for (char c : reference) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> parsed_href(const std::string& address) {
  auto parsed = net::parse_web_address(address);
  if (!parsed) return std::nullopt;
  return parsed->href();
}

// "/im//" becomes "/im", and "/" becomes empty.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// The section at `root` or a page below it ("/im", "/im/", "/im/x").
bool is_section(std::string_view path, std::string_view root) {
  // The added slash makes the prefix end at a segment: "/im/x" belongs to "/im", while "/image"
  // does not.
  return without_trailing_slashes(path) == root || path.starts_with(std::string(root) + "/");
}

// The values of every query pair named `name`, percent-decoded, in order.
std::vector<std::string> query_values(const std::optional<std::string>& query, std::string_view name) {
  std::vector<std::string> values;
  if (!query) return values;
  std::string_view rest = *query;
  // For "a=1&poi=7" the first pass takes "a=1" and leaves "poi=7". The second finds no '&', so the
  // pair is all that is left, and the loop must return before `end + 1` would wrap around.
  while (true) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    const auto equals = pair.find('=');
    // A pair without '=' is all name, and counts with an empty value.
    if (percent_decode(pair.substr(0, equals)) == name) {
      values.push_back(equals == std::string_view::npos ? std::string() : percent_decode(pair.substr(equals + 1)));
    }
    if (end == std::string_view::npos) return values;
    rest.remove_prefix(end + 1);
  }
}

// The workbench's first "poi" must be among the current address's values, whatever other pairs
// stand there. Values compare as text, so "0123" is not "123"; a workbench without "poi" matches
// no address.
bool same_shop(const net::WebAddress& current, const net::WebAddress& workbench) {
  const auto wanted = query_values(workbench.query, "poi");
  if (wanted.empty()) return false;
  for (const auto& poi : query_values(current.query, "poi")) {
    if (poi == wanted.front()) return true;
  }
  return false;
}

// The view points into `address`, which must outlive it; a missing host reads as empty.
std::string_view host_of(const net::WebAddress& address) {
  return address.host ? std::string_view(*address.host) : std::string_view();
}

}  // namespace

std::optional<std::string> workbench_page_url(std::string_view platform, std::string_view account_ref) {
  const auto canonical = domain::canonical_platform_name(platform);
  if (!canonical) return std::nullopt;
  if (*canonical == "xianyu") return parsed_href(fmt::format("https://{}{}", domain::kXianyuImHost, kXianyuWorkbenchPath));
  if (*canonical == "pinduoduo") {
    return parsed_href(fmt::format("https://{}{}/", domain::kPinduoduoMerchantHost, kPinduoduoWorkbenchPath));
  }
  if (*canonical == "meituan") {
    // The trimmed text is both checked and inserted, so " 123 " gives "?poi=123".
    const std::string_view reference = trim(account_ref);
    if (!is_shop_reference(reference)) return std::nullopt;
    return parsed_href(fmt::format("https://{}{}?poi={}", domain::kMeituanPharmacyHost, kMeituanWorkbenchPath, reference));
  }
  return std::nullopt;
}

bool url_matches_workbench(std::string_view current_url, std::string_view workbench_url) {
  auto current = net::parse_web_address(current_url);
  auto workbench = net::parse_web_address(workbench_url);
  if (!current || !workbench) return false;
  if (current->host != workbench->host) return false;
  const std::string_view host = host_of(*workbench);
  // The workbench's path is tested too: another page on the same host falls through to the plain
  // path comparison at the end.
  if (host == domain::kXianyuImHost && workbench->path == kXianyuWorkbenchPath) {
    return is_section(current->path, kXianyuWorkbenchPath);
  }
  if (host == domain::kMeituanPharmacyHost && workbench->path == kMeituanWorkbenchPath) {
    // Every shop has the same path here, so only "poi" tells one shop's workbench from another's.
    return current->path == workbench->path && same_shop(*current, *workbench);
  }
  if (host == domain::kPinduoduoMerchantHost && workbench->path.starts_with(kPinduoduoWorkbenchPath)) {
    return is_section(current->path, kPinduoduoWorkbenchPath);
  }
  return current->path == workbench->path;
}

bool shows_login_page(std::string_view current_url, std::string_view workbench_url) {
  auto current = net::parse_web_address(current_url);
  auto workbench = net::parse_web_address(workbench_url);
  if (!current || !workbench) return false;
  const std::string_view host = host_of(*current);
  const std::string path = ascii_lower(current->path);
  const std::string_view workbench_host = host_of(*workbench);
  // The workbench's host picks the rule, because by now the window may be on a different host
  // altogether.
  if (workbench_host == domain::kXianyuImHost) {
    return host == domain::kAlipayAuthHost || host == domain::kAlibabaPassportHost || host == domain::kTaobaoLoginHost;
  }
  if (workbench_host == domain::kMeituanPharmacyHost) {
    if (host == domain::kMeituanPassportHost) return true;
    return host == domain::kMeituanMerchantHost &&
           (path.find("login") != std::string::npos || path.find("logon") != std::string::npos);
  }
  // Sign-in page and workbench share this host, so the path alone separates them.
  if (workbench_host == domain::kPinduoduoMerchantHost) return host == domain::kPinduoduoMerchantHost && path.starts_with("/login");
  return false;
}

}  // namespace lumora::sessions
