// The discount rates a text gives ("打9折", "8.5折", "八五折", "九折"), in
// per cent of the price, so that a discount the model wrote can be held
// against the discounts the seller's knowledge gives. A rate is one digit,
// or two with or without "." or 点 between them (Arabic, full-width too, or
// Chinese), with 折 right after it, spaces allowed: "9折" is 90; "85折",
// "8.5折", "八五折" and "八点五折" are 85. "打折", "不打折" and "折叠" give
// none.
//
// Pure; safe on any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace lumora::pipeline {

std::vector<long> discount_rates_percent(std::string_view text);

// True when every discount rate `reply` gives is one that some text of
// `sources` gives too.
bool discount_rates_named_by(std::string_view reply, std::span<const std::string_view> sources);

}  // namespace lumora::pipeline
