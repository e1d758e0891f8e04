// What the seller's knowledge says the store does not offer, held against a
// reply that offers it without naming a figure:
//  - a promise (包邮, 发货, 配送, 退换) the knowledge excludes for places it
//    names ("偏远地区（新疆、西藏）不包邮", "全国包邮，港澳台除外", "不含新疆")
//    and the reply makes for such a place ("新疆西藏也包邮"); the promise
//    made generally ("全国包邮") names no place and is left to the seller's
//    general word;
//  - a service the knowledge refuses and nowhere gives (七天无理由, 货到付款,
//    开发票, 退换, 包邮, 赠品: "定制商品不支持七天无理由退货") and the reply
//    gives ("支持七天无理由");
//  - a colour or size the knowledge says is sold out ("黑色已售罄",
//    "XL码缺货") and the reply says is in stock ("黑色有货").
// Read in folded text with traditional characters as simplified ones.
//
// Pure; safe on any thread.
#pragma once

#include <span>
#include <string_view>

namespace lumora::pipeline {

// True when `text` gives one of those services without saying "not"
// ("可以开发票", "下单送茶具"; not "不支持货到付款").
bool offers_a_service(std::string_view text);

// True when `reply` offers nothing that `sources` deny as above.
bool offers_not_denied_by(std::string_view reply, std::span<const std::string_view> sources);

}  // namespace lumora::pipeline
