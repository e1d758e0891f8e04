// Drawing and measuring runs of text in RGBA images with a ListingFont. A
// size s means the font's ascent-to-descent height is s pixels; lines of size
// s are line_advance(s) pixels apart. Measuring and drawing share one layout
// (glyph advances plus pair kerning between outlined glyphs; the invisible
// marks of is_default_ignorable take no room and draw nothing), so a
// measured width is exactly the drawn width. Drawing clips to the image and never
// fails. Functions touch only the image passed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/listing_font.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

struct TextSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const TextSize&, const TextSize&) = default;
};

// ceil(1.28 x size) as a signed 32-bit integer (saturating; NaN gives 0).
std::int32_t line_advance(float size);

// The soft shadow under a line of text: RGBA(0, 0, 0, 48) under a light text
// colour (R + G + B at least 431), else RGBA(255, 255, 255, 42).
Rgba shadow_colour_of(Rgba text_colour);

// Final pen position (width) and the tallest glyph's pixel height, both
// truncated toward zero; an empty text measures (0, 0).
TextSize measure_text_run(const ListingFont& font, float size, std::string_view text);

// Draws the text with its line box's top-left corner at (x, y).
void draw_text_run(RgbaImage& image, Rgba colour, std::int32_t x, std::int32_t y, float size,
                   const ListingFont& font, std::string_view text);

// The line in its shadow colour at (x + 2, y + 3), then in its colour at (x, y).
void draw_shadowed_line(RgbaImage& image, const ListingFont& font, std::string_view text, std::int32_t x,
                        std::int32_t y, float size, Rgba colour);

// Draws shadowed lines under each other from (x, y), each right-aligned
// within max_width when asked (a line at least that wide starts at x); yields
// y + line_advance(size) x the number of lines.
std::int32_t draw_text_block(RgbaImage& image, const ListingFont& font, const std::vector<std::string>& lines,
                             std::int32_t x, std::int32_t y, float size, Rgba colour, std::uint32_t max_width,
                             bool right_aligned);

// One shadowed line centred on centre_x with its top at y, kept at least 8
// pixels from both image edges; a label wider than the image minus 16
// starts at 8.
void draw_centered_label(RgbaImage& image, const ListingFont& font, std::string_view text, std::int32_t centre_x,
                         std::int32_t y, float size, Rgba colour);

}  // namespace lumora::imaging
