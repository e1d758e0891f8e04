// Local typesetting of listing images: the plan's headline and supporting
// copy are written into the composed picture with a system font, inside the
// text area of the item's layout template, slid to the calmest spot of the
// picture, light or dark by the brightness behind them, with an accent rule.
// The template "dimension_diagram" draws the measurement screen instead.
// Each call works on its own copy of the picture and loads its own font.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "imaging/listing_font.h"
#include "imaging/listing_item_spec.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

inline constexpr char kDimensionsMissing[] = "尺寸图缺少已确认的尺寸数值与单位，已阻止生成";

struct TextPalette {
  Rgba accent;
  Rgba light;
  Rgba mid;
  Rgba dark;
  friend bool operator==(const TextPalette&, const TextPalette&) = default;
};

// The palette of the first row whose keywords the prompt or the copy holds
// (ASCII letters compared lowered), else the default row.
TextPalette choose_text_palette(std::string_view prompt, std::string_view supporting_copy);

// How busy a region of the picture is (lower is calmer); UINT64_MAX when the
// region cannot be scored.
std::uint64_t score_region_busyness(const RgbaImage& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                    std::uint32_t height);

// The calmest of nine evenly spread x positions from x_min to x_max (the
// leftmost on ties; x_min when none can be scored).
std::uint32_t find_quiet_text_position(const RgbaImage& picture, std::uint32_t x_min, std::uint32_t x_max,
                                       std::uint32_t y, std::uint32_t width, std::uint32_t height);

// The picture with the item's text drawn, same size; without a usable font
// among the candidates the picture comes back without text. The only error
// is kDimensionsMissing for a measurement screen without dimensions.
Result<RgbaImage> typeset_listing_image(RgbaImage picture, const ListingImageItem& item,
                                        const std::vector<std::filesystem::path>& font_candidates);

// The characters of `texts` that no face of `font` can draw (its own, then
// any fontconfig knows), each once in the order met; white space is left
// out, the wrapping never draws it, and so are the invisible marks
// (is_default_ignorable), which are drawn as nothing. The typesetting draws
// each as the font's missing-glyph box.
std::vector<std::string> undrawable_in(std::span<const std::string_view> texts, const ListingFont& font);

// Those of the item's headline and supporting copy. Empty without a usable
// font (nullptr), when no text is drawn at all.
std::vector<std::string> undrawable_characters(const ListingImageItem& item, const ListingFont* font);

// The characters as a note names them: "「甲」「乙」".
std::string quoted_characters(const std::vector<std::string>& characters);

// The same with an already loaded font (nullptr: no usable font).
Result<RgbaImage> typeset_listing_image_with_font(RgbaImage picture, const ListingImageItem& item,
                                                  const ListingFont* font);

// The measurement screen: headline, up to three arrows with labels around
// the product zone and two bottom lines; kDimensionsMissing without
// dimensions.
Result<RgbaImage> draw_dimension_screen(RgbaImage picture, const ListingImageItem& item, const TextPalette& palette,
                                        const ListingFont& font);

}  // namespace lumora::imaging
