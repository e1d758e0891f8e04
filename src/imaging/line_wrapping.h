// Breaking a headline or copy into at most a given number of lines that each
// fit a pixel width, by measuring candidate strings with the font: between
// words when the text has spaces and every word fits, else between any two
// characters; cut-off text ends in "…", and a second line of a single
// character is rebalanced. Pure; never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/listing_font.h"

namespace lumora::imaging {

std::vector<std::string> wrap_text_lines(const ListingFont& font, float size, std::string_view text,
                                         std::uint32_t max_width, std::uint32_t max_lines);

}  // namespace lumora::imaging
