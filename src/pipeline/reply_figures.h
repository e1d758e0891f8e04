// Pieces shared by the readers of figures a reply states (prices, shipping
// times): the plain Chinese numerals, spaces between a figure and its mark,
// and the check that every figure a reply states is one its sources state.
//
// Pure; safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumora::pipeline {

// The plain numerals left once the positional ones were read as digits
// ("五十九" is "59" by then): a single one, "五元", "两天". Only these:
// 幺, 洞, 拐 and the like stand for digits in a number read aloud, never in
// a price or a time.
std::optional<long> chinese_digit(char32_t c);

// The first position from `at` on that holds no space or tab.
std::size_t skip_spaces(std::u32string_view text, std::size_t at);

// True when every figure `extractor` reads in `reply` is one it reads in
// some text of `sources` too.
bool figures_named_by(std::string_view reply, std::span<const std::string_view> sources,
                      std::vector<long> (*extractor)(std::string_view));

}  // namespace lumora::pipeline
