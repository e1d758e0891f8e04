// The prices a text quotes ("每盒59元", "¥49.9", "五十九块"), in fen, so
// that a price the model wrote can be held against the prices the seller's
// knowledge gives. A price is a figure with 元, 块, 圆 or RMB after it, or
// with ¥, RMB or 人民币 before it; figures are Arabic (full-width too, with a
// decimal part), Chinese in lower or upper case ("五十九", "两", "一万二千",
// "壹仟贰佰") or both ("1万2千", "3千5"). "59元" and "五十九元" and
// "59.00元" are one price; a range ("99-129元") quotes both of its ends.
// A reduction's figures are prices without 元: "立减20", "满300减50"; so is
// the threshold of free shipping ("满99包邮", see free_shipping_thresholds)
// and a figure no unit follows after a word that prices it ("只要99",
// "售价：129", "到手价89"; not "只要3天").
// A price may be for a count of a unit (斤, 公斤 or 千克, 克, 两, 克拉, 盒,
// 件, 个, 罐, 瓶, 箱) named right before it or right after it: "每斤38元"
// and "38元/斤" are for one 斤, "两斤76元" and "76元两斤" for two, "半斤19元"
// for a half, "一斤半57元" for one and a half, "二两7.6元" for two 两 (the
// 两 of "两斤" is the count).
//
// Pure; safe on any thread.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace lumora::pipeline {

// The words that give free shipping, for the prices here and for the
// places and terms it is given on (denied_offers).
inline constexpr std::array<std::u32string_view, 4> kFreeShippingWords = {U"包邮", U"免邮", U"免运费", U"免邮费"};

struct QuotedPrice {
  long fen = 0;
  std::u32string_view unit;  // empty: the price names no unit; else a static text ("斤", "公斤")
  double count = 1;   // how many of `unit` the price is for
  bool threshold = false;       // a threshold of free shipping ("满99包邮", "99元包邮")
  bool only_threshold = false;  // that and no price of the goods ("满99包邮", "全场99包邮")
};
std::vector<QuotedPrice> quoted_prices(std::string_view text);

std::vector<long> quoted_prices_fen(std::string_view text);

// True when every price `reply` quotes is one that some text of `sources`
// quotes too. A price for a count of a unit that `sources` also price is
// held to their price of that count or of one unit times the count
// ("76元两斤" beside the seller's "每斤38元"; not "38元两斤"); other prices
// to any price `sources` quote. A price by a weight (斤, 公斤, 克, 两) the
// sources price nothing by, beside their prices by another weight, is held
// to those by grams: their price of the same weight ("500克38元" beside
// "每斤38元") or the rate of their price of one unit ("每公斤76元" and
// "一两3.8元" beside "每斤38元"; not "每公斤38元"). 克拉 is a fifth of a
// 克, never read as one: "每克拉500元" is not "每克500元". A figure the
// sources give only as a threshold of free shipping ("全场59包邮") names
// only a threshold ("满59包邮", "59元包邮"), never a price ("这款59元").
bool quoted_prices_named_by(std::string_view reply, std::span<const std::string_view> sources);

// The thresholds of free shipping a folded text states, in yuan: the one
// reading of them, for the prices above and for the places a threshold is
// said of (denied_offers). "满99包邮", "满 99 元包邮", "满九十九包邮",
// "满¥99包邮", "满99块钱就包邮", "满99元以上即可享受包邮", "满99也免运费",
// "99元包邮" and "全场99包邮" each state 99; "满2件包邮" (pieces) and
// "买2包邮", "拍2包邮" state none, nor do "售价99元，全国包邮" (a price,
// then free shipping) and "这款59元包邮" (the goods' price, shipped free).
std::vector<double> free_shipping_thresholds(std::u32string_view folded);

}  // namespace lumora::pipeline
