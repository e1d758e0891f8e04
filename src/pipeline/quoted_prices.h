// The prices a text quotes ("每盒59元", "¥49.9", "五十九块"), in fen, so
// that a price the model wrote can be held against the prices the seller's
// knowledge gives. A price is a figure with 元, 块, 圆 or RMB after it, or
// with ¥, RMB or 人民币 before it; figures are Arabic (full-width too, with a
// decimal part), Chinese in lower or upper case ("五十九", "两", "一万二千",
// "壹仟贰佰") or both ("1万2千", "3千5"). "59元" and "五十九元" and
// "59.00元" are one price; a range ("99-129元") quotes both of its ends.
// A reduction's figures are prices without 元: "立减20", "满300减50".
//
// Pure; safe on any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace lumora::pipeline {

std::vector<long> quoted_prices_fen(std::string_view text);

// True when every price `reply` quotes is one that some text of `sources`
// quotes too.
bool quoted_prices_named_by(std::string_view reply, std::span<const std::string_view> sources);

}  // namespace lumora::pipeline
