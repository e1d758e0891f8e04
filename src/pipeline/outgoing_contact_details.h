// Contact details in a reply, in the spellings people use to slip them past
// a filter: the first family of the outgoing check.
//
// The text is folded first (NFKC with case folding, so full-width digits,
// letters, "＠" and "：" count as their ASCII forms), and Chinese numerals
// (一二三…, 幺, 〇/零, 壹贰叁…) count as digits in numbers. A number is a run
// of digits joined by at most three separators (white space, "-", ".", "·",
// "_", brackets, dashes); a run glued to a Latin letter is a code (a model or
// waybill number), never a phone number.
//
// Tested in this order, the first found answering:
//   1. mobile: 11 digits 1[3-9]…, after an optional 86/0086, written whole,
//      in groups of three or more (at most three groups) or digit by digit;
//   2. phone: an area code 0xx(x) then 7-8 digits, 10-12 digits from 0, a
//      400/800 number of 10 digits, or 7-12 digits right after a phone word
//      (电话, 热线, 座机, 致电, 拨打, 来电, 呼叫, 手机, tel, phone, call);
//   3. WeChat id: 微信/wechat/weixin/威信/薇信/徽信/v信/vx/wx, then an id of
//      5-20 letters, digits, "_" or "-";
//   4. QQ id: qq/扣扣/企鹅, then 5-12 digits;
//   5. e-mail: name@host.tld, also with "(at)", "[at]", " at ", "#" or
//      "艾特" for "@" and "(dot)", " dot " or "点" for the last ".";
//   6. messenger: WhatsApp, Telegram, Skype, Viber or KakaoTalk named at
//      all, or a Line/TG id given as such;
//   7. link: an http(s) address or a bare domain with a common top-level
//      domain, whose host is not one of the platform's domains.
//
// Prices, order numbers that are not 11 digits from 1[3-9], dates, sizes,
// times and model numbers are none of these. Safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "pipeline/outgoing_check.h"

namespace lumora::pipeline {

std::optional<OutgoingHoldKind> find_contact_detail(std::string_view text,
                                                    std::span<const std::string_view> platform_domains);

}  // namespace lumora::pipeline
