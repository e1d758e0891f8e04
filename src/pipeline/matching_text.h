// The matching form of a buyer's or a knowledge entry's text and its term
// set, which the rules and the knowledge scoring compare.
//
// Each normaliser removes its own set of characters; the sets are not the
// same across the tree and are kept apart on purpose. Pure functions; safe
// on any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace lumora::pipeline {

// A copy of the text without Unicode white space, ASCII punctuation and the
// CJK punctuation "，。！？、；：～·…（）【】《》“”‘’", wherever they stand.
std::string strip_cjk_punctuation(std::string_view text);

// Trimmed, lower-cased (full Unicode), traditional characters as simplified
// ones, stripped with strip_cjk_punctuation, then the first greeting word
// that begins the text removed once. May be empty.
std::string normalize_for_matching(std::string_view text);

// Every maximal run of ASCII letters and digits of 2 or more characters,
// lower-cased, and every pair of neighbouring characters once Unicode white
// space and ASCII punctuation are dropped.
std::set<std::string> text_terms(std::string_view text);

}  // namespace lumora::pipeline
