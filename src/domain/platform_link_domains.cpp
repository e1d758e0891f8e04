/*
 * Picks a platform's link-domain list by canonical name; the spans view constexpr tables with
 * static storage, so they stay valid after the call.
 */
#include "domain/platform_link_domains.h"

#include "domain/platform_hosts.h"
#include "domain/platform_names.h"

namespace lumora::domain {

std::span<const std::string_view> platform_link_domains(std::string_view platform) {
  const std::string_view canonical = domain::canonical_platform_name(platform).value_or("");
  if (canonical == "jd") return kJdApprovalDomains;
  // The wider link list, not kTaobaoApprovalDomains, so that m.tb.cn short links count.
  if (canonical == "taobao") return kTaobaoLinkDomains;
  if (canonical == "meituan") return kMeituanDomains;
  if (canonical == "pinduoduo") return kPinduoduoDomains;
  if (canonical == "douyin") return kDouyinShopDomains;
  if (canonical == "xianyu") return kXianyuDomains;
  return {};
}

}  // namespace lumora::domain
