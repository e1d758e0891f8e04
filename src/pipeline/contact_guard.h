// Recognises a buyer's request to move the conversation off the platform:
// an instant-messaging or phone contact asked for by name, a mainland mobile
// number, or an e-mail address. The store answers such a message with a
// fixed refusal and never lets the model see it.
//
// The two patterns are compiled once (RE2, linear time) and shared; safe on
// any thread.
#pragma once

#include <array>
#include <string_view>

namespace lumora::pipeline {

// The phrases that ask for contact elsewhere, tested in this order against
// the lower-cased text.
inline constexpr std::array<std::string_view, 11> kContactPhrases = {
    "加微信", "微信号", "加我微信", "手机号", "手机号码", "电话联系", "打我电话", "加qq", "qq号", "邮箱联系", "发邮件"};

// Asking for the store's own account on a messaging channel ("把你的微信
// 发给我") names no phrase above, yet it is the commonest way buyers, and
// prompts written to steer the model, ask to leave the platform.
inline constexpr std::array<std::string_view, 4> kStoreAccountAskPhrases = {"你的微信", "你微信", "你的qq",
                                                                            "你的邮箱"};

// Asking for the store's phone line or an account on a foreign messenger
// ("客服电话多少", "WhatsApp number?") is the same request in other words.
inline constexpr std::array<std::string_view, 10> kPhoneAndMessengerAskPhrases = {
    "客服电话", "电话多少", "电话是多少", "联系电话", "whatsapp", "telegram", "line id", "lineid", "line号", "line账号"};

// A mainland mobile number standing alone or between non-digits (any
// Unicode decimal digit counts as a digit around and inside it).
inline constexpr std::string_view kMobileNumberPattern = R"((?:^|[^\p{Nd}])1[3-9]\p{Nd}{9}(?:[^\p{Nd}]|$))";
inline constexpr std::string_view kEmailAddressPattern = R"([a-z0-9._%+-]+@[a-z0-9.-]+\.[a-z]{2,})";

// True when the text, trimmed and folded (compatibility forms such as
// full-width letters and digits as ASCII, case folded), holds one of the
// phrases of the three lists, or matches either pattern.
bool asks_for_off_platform_contact(std::string_view text);

}  // namespace lumora::pipeline
