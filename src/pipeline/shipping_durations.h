// The shipping and delivery times a text names ("下单后24小时内发货",
// "两天内发出", "3-5天到货"), as hours, so that a time the model wrote can be
// held against the times the seller's knowledge gives. A duration counts
// when a word of sending or arriving (发, 寄, 到, 送, 达, 揽, 签, 出库)
// follows it within its sentence's next few characters: "7天无理由退货" and
// "保质期18个月" name no shipping time. Figures are Arabic or Chinese
// ("二十四小时", "两天"), full-width or not; units are 小时, 天, 日 after a
// figure that no 月 stands before, 个工作日, 周 or 星期 after a figure, and
// 个月. A range ("3-5天", "3到5天", "三五天", "一两天") names both of its
// ends; figures are read whole ("七十二小时", "1.5天"). A day named by
// its word is a time too: 当天 and 今天 0 hours, 次日, 明天 and 第二天 24,
// 后天 48, except the day an order is placed on ("今天下单"). A weekday
// ("周五前发货", "星期五发出") is no number of hours: it reads as -1
// (Monday) to -7 (Sunday), so that only a source naming that weekday
// grounds it.
//
// Pure; safe on any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace lumora::pipeline {

std::vector<long> shipping_duration_hours(std::string_view text);

// True when every shipping time `reply` names is one that some text of
// `sources` names too (48小时 and 两天 are one time). A seller's time for
// places needs no word of sending after it where its sentence has one:
// "江浙沪次日达，其他地区2-4天" names 2-4天 ("一般2-4天到" is sent).
bool shipping_durations_named_by(std::string_view reply, std::span<const std::string_view> sources);

}  // namespace lumora::pipeline
