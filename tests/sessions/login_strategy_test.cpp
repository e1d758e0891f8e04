// Which login road a platform name takes, and which addresses its windows
// may show.
#include <gtest/gtest.h>

#include <string>

#include "domain/platform_hosts.h"
#include "stores/login_strategy.h"
#include "stores/session_navigation.h"

namespace lumora::sessions {
namespace {

using Kind = stores::LoginStrategyKind;

// The rows pin how loosely each name matches. Case and outer spaces don't count, as "  MEITUAN  "
// and " JD " show. "meituan_shop" is taken but "meituanx" and "pinduoduo2" are not, so a letter or
// digit right after those names breaks the match, while "mydouyin" is taken with its name inside a
// longer word.
TEST(LoginStrategyTest, PlatformNamesPickTheirRoad) {
  struct Case {
    std::string name;
    Kind kind;
    std::string_view login_url;  // in-app roads only
  };
  const Case cases[] = {
      {"Meituan-Pharmacy", Kind::kInAppWebView, domain::kMeituanLoginUrl},
      {"  MEITUAN  ", Kind::kInAppWebView, domain::kMeituanLoginUrl},
      {"meituan_shop", Kind::kInAppWebView, domain::kMeituanLoginUrl},
      {"美团医药", Kind::kInAppWebView, domain::kMeituanLoginUrl},
      {"meituanx", Kind::kUnsupported, {}},
      {"Pinduoduo Shop", Kind::kInAppWebView, domain::kPinduoduoLoginUrl},
      {"拼多多", Kind::kInAppWebView, domain::kPinduoduoLoginUrl},
      {"pinduoduo2", Kind::kUnsupported, {}},
      {"抖音小店", Kind::kInAppWebView, domain::kDouyinShopLoginUrl},
      {"JinriTemai store", Kind::kInAppWebView, domain::kDouyinShopLoginUrl},
      {"mydouyin", Kind::kInAppWebView, domain::kDouyinShopLoginUrl},
      {"咸鱼", Kind::kInAppWebView, domain::kXianyuLoginUrl},
      {"Goofish", Kind::kInAppWebView, domain::kXianyuLoginUrl},
      {"淘宝店", Kind::kQianniuDesktopClient, {}},
      {"QianNiu", Kind::kQianniuDesktopClient, {}},
      {"天猫旗舰店", Kind::kUnsupported, {}},
      {"tmall", Kind::kUnsupported, {}},
      {"京东", Kind::kJdMerchantClient, {}},
      {" JD ", Kind::kJdMerchantClient, {}},
      {"", Kind::kUnsupported, {}},
      // The first row that matches decides.
      {"美团 拼多多", Kind::kInAppWebView, domain::kMeituanLoginUrl},
  };
  for (const auto& c : cases) {
    const stores::PlatformLoginStrategy strategy = stores::platform_login_strategy(c.name);
    EXPECT_EQ(strategy.kind, c.kind) << c.name;
    EXPECT_EQ(strategy.login_url, c.login_url) << c.name;
    // Both sides must agree: a strategy lists domains exactly when it is an in-app one. For
    // "tmall" the list is empty and the kind is not in-app, so true equals true; for "Goofish"
    // both are false.
    EXPECT_EQ(strategy.allowed_domains.empty(), c.kind != Kind::kInAppWebView) << c.name;
  }
  // Meituan's list keeps its order: its own domain first, then Dianping's.
  auto meituan = stores::platform_login_strategy("meituan").allowed_domains;
  // This has to stop the test on a wrong size, since the next line indexes the list.
  ASSERT_EQ(meituan.size(), 2u);
  EXPECT_EQ(meituan[0], "meituan.com");
  // The sizes are fixed on purpose, so adding or dropping a domain in either list fails here until
  // the number is changed with it.
  EXPECT_EQ(stores::platform_login_strategy("douyin").allowed_domains.size(), 7u);
  EXPECT_EQ(stores::platform_login_strategy("xianyu").allowed_domains.size(), 4u);
}

// A domain matches only whole or after a dot: "shop.dianping.com" passes, yet "notmeituan.com"
// fails although it ends in the right letters. The listed domain must also come last, which rules
// out "meituan.com.evil.example". Upper case in the host makes no difference, any scheme but https
// is refused, and so is a host that starts with an empty label.
TEST(LoginStrategyTest, AllowedHostsAreHttpsOnADomainOrItsSubdomains) {
  const std::span<const std::string_view> meituan = domain::kMeituanDomains;
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://meituan.com/", true},
      {"https://e.waimai.meituan.com/new_fe/login_gw#/login", true},
      {"https://YIYAO.MEITUAN.COM/im", true},
      {"https://shop.dianping.com/x", true},
      {"http://e.waimai.meituan.com/", false},
      {"https://notmeituan.com/", false},
      {"https://meituan.com.evil.example/", false},
      {"wss://e.waimai.meituan.com/", false},
      {"about:blank", false},
      {"not an address", false},
      {"https://.meituan.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stores::url_host_allowed(c.url, meituan), c.allowed) << c.url;
  // An empty list allows nothing, not everything: the same address passes in the table above.
  EXPECT_FALSE(stores::url_host_allowed("https://meituan.com/", {}));
}

// Hosts are judged as the browser reaches them: international names as the
// URL Standard maps them, refused names refused, nothing after a NUL dropped.
TEST(LoginStrategyTest, AllowedHostsAreJudgedAsTheBrowserReachesThem) {
  using namespace std::string_literals;
  const std::span<const std::string_view> taobao = domain::kTaobaoApprovalDomains;
  struct Case {
    // The field is a std::string because one row carries a real NUL. That row also needs its s
    // suffix, as a plain literal would be cut at the NUL and the test would never see the rest of
    // the host.
    std::string url;
    bool allowed;
  };
  // In the C++ source "\\" is one backslash, which the URL Standard reads as a slash in https
  // addresses. The host therefore ends there, and what follows the "@" is only path; the two
  // backslash rows swap the hosts to show both outcomes. The "⒈" row matters because, expanded to
  // "1.", it would give evil1.taobao.com and pass as a subdomain.
  const Case cases[] = {
      {"https://ｔａｏｂａｏ.com/", true},
      {"https://LOGIN.ＴＡＯＢＡＯ。com/", true},
      {"https://faß.taobao.com/", true},
      {"https://login.taobao.com\\@evil.example/", true},  // the browser goes to login.taobao.com
      {"https://evil.example\\@login.taobao.com/", false},
      {"https://evil⒈taobao.com/", false},
      {"https://ｔaobao.com%00.evil.example/", false},
      {"https://ｔaobao.com\0.evil.example/"s, false},
      {"https://taobao.com%00.evil.example/", false},
      {"https://taobao\u200D.com/", false},
      {"https://\u3164taobao.com/", false},
      {"https://taobao.com\uFFFD/", false},
      {"https://xn--a.taobao.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stores::url_host_allowed(c.url, taobao), c.allowed) << c.url;
}

TEST(SessionNavigationTest, NavigatesOffTheDomainsAndOffMeituanLandingPages) {
  const std::string merchant = "https://" + std::string(domain::kMeituanMerchantHost);
  const std::string passport = "https://" + std::string(domain::kMeituanPassportHost);
  const std::string pharmacy = "https://" + std::string(domain::kMeituanPharmacyHost);
  const std::string pinduoduo = "https://" + std::string(domain::kPinduoduoMerchantHost);
  struct Case {
    std::string current;
    std::string target;
    std::span<const std::string_view> domains;
    bool navigate;
  };
  // Being on the list is normally enough to stay, even when the path differs from the target. The
  // Meituan exceptions depend on both addresses: merchant "/new_fe/home" is left for the login
  // page but kept when the target is other.meituan.com, and the pharmacy page is kept even when
  // the target is the merchant login.
  const Case cases[] = {
      // Off the list, unreadable or insecure: always.
      {"https://offlist.example.net/", pinduoduo + "/login/", domain::kPinduoduoDomains, true},
      {"about:blank", pinduoduo + "/login/", domain::kPinduoduoDomains, true},
      {"", pinduoduo + "/login/", domain::kPinduoduoDomains, true},
      {"http://mms.pinduoduo.com/home", pinduoduo + "/login/", domain::kPinduoduoDomains, true},
      // On the list: stays, unless Meituan keeps it on a landing page.
      {pinduoduo + "/home", pinduoduo + "/login/", domain::kPinduoduoDomains, false},
      {merchant + "/new_fe/home", merchant + "/new_fe/login_gw#/login", domain::kMeituanDomains, true},
      {passport + "/account/unitivelogin", pharmacy + "/im?poi=1", domain::kMeituanDomains, true},
      {pharmacy + "/im?poi=1", merchant + "/new_fe/login_gw#/login", domain::kMeituanDomains, false},
      {"https://shop.dianping.com/", merchant + "/new_fe/login_gw#/login", domain::kMeituanDomains, false},
      {merchant + "/new_fe/home", "https://other.meituan.com/", domain::kMeituanDomains, false},
  };
  for (const auto& c : cases) {
    // Both addresses go into the message because several rows share a current page or a target,
    // and one alone would not tell which row failed.
    EXPECT_EQ(stores::needs_session_navigation(c.current, c.target, c.domains), c.navigate) << c.current << " -> " << c.target;
  }
}

}  // namespace
}  // namespace lumora::sessions
