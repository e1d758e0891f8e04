// Pieces shared by the readers of figures a reply states (prices, shipping
// times, discounts): the one reading of a written number, the plain Chinese
// numerals, spaces between a figure and its mark, and the check that every
// figure a reply states is one its sources state.
//
// Pure; safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumora::pipeline {

// The digit a Chinese numeral is in a figure, in lower or upper case
// ("五", "两", "伍", "〇", "零"). Only these: 幺, 洞, 拐 and the like stand for
// digits in a number read aloud, never in a price or a time.
std::optional<long> chinese_digit(char32_t c);

// A number written from `at` on in a folded text and the value it stands
// for: Arabic digits, grouped in thousands ("1,299") and with a decimal
// part ("49.9"); Chinese numerals with their places in lower or upper case
// ("五十九", "十二", "两千", "一千零八十", "一万二千", "壹万贰仟", "三千五" is
// 3500, "一万五" 15000); the two mixed ("1万2千", "3千5", "1.5万", "12万").
// A digit right after a digit ends the number ("三五天" is 3). None where
// it is glued to a figure before it (Arabic digits to a digit or point,
// numerals to a numeral: "买一送一50元" quotes 50), where none starts
// ("百元", "千万"), or for a run of more than nine Arabic digits (an order or
// a phone number, no figure).
struct WrittenNumber {
  double value = 0;
  std::size_t end = 0;
};
std::optional<WrittenNumber> written_number_at(std::u32string_view text, std::size_t at);

// The number written right before `end` ("两" of "两斤", "12" of "12盒")
// and where it starts: the longest one read so that it ends at `end`.
struct NumberBefore {
  double value = 0;
  std::size_t start = 0;
};
std::optional<NumberBefore> written_number_before(std::u32string_view text, std::size_t end);

// The first position from `at` on that holds no space or tab.
std::size_t skip_spaces(std::u32string_view text, std::size_t at);

// True when every figure `extractor` reads in `reply` is one it reads in
// some text of `sources` too.
bool figures_named_by(std::string_view reply, std::span<const std::string_view> sources,
                      std::vector<long> (*extractor)(std::string_view));

}  // namespace lumora::pipeline
