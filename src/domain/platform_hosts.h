// The platforms' own web addresses, in one table: every host, login page and
// allowed-domain list that login windows, session windows and page checks
// use is read from here, so a platform that moves its pages changes one
// place.
//
// Constants only; safe on any thread.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace lumora::domain {

// Meituan: merchant back office (login page), passport and pharmacy workbench.
inline constexpr std::string_view kMeituanMerchantHost = "e.waimai.meituan.com";
inline constexpr std::string_view kMeituanPassportHost = "epassport.meituan.com";
inline constexpr std::string_view kMeituanPharmacyHost = "yiyao.meituan.com";
inline constexpr std::string_view kMeituanLoginUrl = "https://e.waimai.meituan.com/new_fe/login_gw#/login";
inline constexpr std::array<std::string_view, 2> kMeituanDomains = {"meituan.com", "dianping.com"};

// Pinduoduo: the merchant console, which also serves the chat workbench
// under "/chat-merchant".
inline constexpr std::string_view kPinduoduoMerchantHost = "mms.pinduoduo.com";
inline constexpr std::string_view kPinduoduoLoginUrl = "https://mms.pinduoduo.com/login/";
inline constexpr std::array<std::string_view, 1> kPinduoduoDomains = {"pinduoduo.com"};

// Douyin shop: the shop console is both the login page's host and the back
// office that the scan-login callback returns to.
inline constexpr std::string_view kDouyinShopHost = "fxg.jinritemai.com";
inline constexpr std::string_view kDouyinShopLoginUrl = "https://fxg.jinritemai.com/login/common";
inline constexpr std::string_view kDouyinShopHomePath = "/ffa/mshop/homepage/index";
inline constexpr std::array<std::string_view, 7> kDouyinShopDomains = {
    "jinritemai.com", "douyin.com", "bytedance.com", "snssdk.com", "byteimg.com", "zijieapi.com", "bytedance.net",
};

// Xianyu: the web IM, whose workbench is its "/im" page.
inline constexpr std::string_view kXianyuImHost = "www.goofish.com";
inline constexpr std::string_view kXianyuLoginUrl = "https://www.goofish.com/";
inline constexpr std::array<std::string_view, 4> kXianyuDomains = {"goofish.com", "taobao.com", "alibaba.com",
                                                                   "alipay.com"};
// The sign-in pages a logged-out Xianyu window is sent to.
inline constexpr std::string_view kAlipayAuthHost = "auth.alipay.com";
inline constexpr std::string_view kAlibabaPassportHost = "passport.alibaba.com";
inline constexpr std::string_view kTaobaoLoginHost = "login.taobao.com";


// JD: the DongDong web workbench, which a JD account's session window can
// show in place of the merchant client.
inline constexpr std::string_view kJdDongdongWebHost = "dongdong.jd.com";

// Prescription approval back offices (the approval channels' review pages).
// JD: the prescription back office, whose list is "/rx/rxInfo_list.action".
inline constexpr std::string_view kJdPrescriptionHost = "rx.jd.com";
inline constexpr std::array<std::string_view, 3> kJdApprovalDomains = {"jd.com", "3.cn", "360buyimg.com"};
// JD's sign-in pages an approval window may land on: the passport, the
// mobile login, the QR login and the mobile authorisation hosts (and any
// host under the passport host).
inline constexpr std::string_view kJdMainDomain = "jd.com";
inline constexpr std::string_view kJdPassportHost = "passport.jd.com";
inline constexpr std::array<std::string_view, 4> kJdLoginHosts = {"passport.jd.com", "plogin.m.jd.com", "qr.m.jd.com",
                                                                  "wxlogin.m.jd.com"};
// Taobao: the seller back office and the Qianniu web workbench both show the
// sold-order list "/home.htm/trade-platform/tp/sold".
inline constexpr std::string_view kTaobaoSellerHost = "myseller.taobao.com";
inline constexpr std::string_view kQianniuWebHost = "qn.taobao.com";
inline constexpr std::string_view kTaobaoDomain = "taobao.com";
inline constexpr std::string_view kTmallDomain = "tmall.com";
inline constexpr std::array<std::string_view, 5> kTaobaoApprovalDomains = {"taobao.com", "tmall.com", "alibaba.com",
                                                                           "aliwork.com", "alipay.com"};
// What a reply to a Taobao buyer may link to: those, Taobao's short links
// ("m.tb.cn/h.…") and its picture host ("img.alicdn.com/…"), which an
// approval window never needs to open.
inline constexpr std::array<std::string_view, 7> kTaobaoLinkDomains = {
    "taobao.com", "tmall.com", "alibaba.com", "aliwork.com", "alipay.com", "tb.cn", "alicdn.com"};

}  // namespace lumora::domain
