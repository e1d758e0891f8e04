// Local typesetting of studio images. Images come back from the image model
// (or the compositor) without any text; the Chinese headline, the copy, the
// brand tag and the selling-point chips are drawn onto them here by fixed
// layout rules, one layout per image kind: a bottom band for "main" and
// "sku", a dark panel for "scene", a banner for "selling" and a light top
// band for every other kind. The detail page reuses the font lookup, the
// wrapping, the rounded rectangle and the bottom shade.
//
// Sizes and factors are single-precision floats; positions truncate (a
// negative value gives 0), steps round up, colour mixes round half away from
// zero. Every fill sets the alpha of the pixels it touches to 255.
//
// Pure apart from reading the font file; any thread may call these, one font
// per thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "image_studio/studio_records.h"
#include "imaging/listing_font.h"
#include "imaging/pixel_routines.h"
#include "imaging/rgba_image.h"

namespace lumora::image_studio {

inline constexpr char kNoTypesettingFont[] = "找不到可用于本地中文排版的字体";

inline constexpr imaging::Rgb kDeepViolet{38, 24, 74};
inline constexpr imaging::Rgb kInk{26, 20, 44};
inline constexpr imaging::Rgb kAccentViolet{126, 94, 255};
inline constexpr imaging::Rgb kLavender{226, 220, 252};
inline constexpr imaging::Rgb kWhite{255, 255, 255};

// The display label of an image kind: "main" 主图, "scene" 场景图, "selling"
// 卖点图, "detail" 细节图或详情图, "sku" SKU 图, anything else 商品图 (exact
// comparison, no trimming).
std::string_view plan_item_kind_label(std::string_view kind);

// The first candidate that reads and parses as a font, or
// kNoTypesettingFont. Without arguments: image processing's system fonts.
Result<std::unique_ptr<imaging::ListingFont>> find_typesetting_font(
    const std::vector<std::filesystem::path>& candidates);
Result<std::unique_ptr<imaging::ListingFont>> find_typesetting_font();

// The trimmed text broken into lines no wider than max_width purely by
// measured width, character by character (line breaks and spaces get no
// special treatment; a character wider than the limit still makes a line).
// More lines than max_lines: the first max_lines remain and the last one is
// shortened until it fits followed by "…", which is then appended. Empty for
// a blank text, a zero width or zero lines.
std::vector<std::string> wrap_studio_text_lines(const imaging::ListingFont& font, std::string_view text, float size,
                                                std::uint32_t max_width, std::uint32_t max_lines);

// Paints a rectangle with corners of the given radius (reduced to half the
// width or height) mixed at the opacity (at most 1) over the image; nothing
// for a non-positive width, height or opacity. Pixels outside are skipped.
void fill_rounded_rect(imaging::RgbaImage& image, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height, std::uint32_t radius, imaging::Rgb colour, float opacity);

// Darkens the rows from start_fraction of the height down towards ink,
// min(1, strength x t^2) at the relative distance t from the start row.
void shade_image_bottom(imaging::RgbaImage& image, float start_fraction, float strength);

// The characters of the texts the item's layout draws (headline, copy, the
// brand tag of the bottom band, the chips of the banner and the default
// layout) that the font cannot draw, each once in the order met; white
// space left out. Each stands on the picture as the font's missing-glyph
// box.
std::vector<std::string> undrawable_studio_characters(const ImageStudioPlanItem& item, const ImageStudioFacts& facts,
                                                      const imaging::ListingFont& font);

// What an image's quality note says of them: "图上文字中的「…」本机没有字体能显示，
// 会是方框，请改写这几个字".
std::string undrawable_text_note(const std::vector<std::string>& characters);

// One run of text in an opaque palette colour, its line box's top left at
// (x, y) (clipped to the image).
void draw_studio_text(imaging::RgbaImage& image, const imaging::ListingFont& font, std::string_view text,
                      std::int32_t x, std::int32_t y, float size, imaging::Rgb colour);

// A pill of the fill colour around the text in white, its top left at
// (x, y): the text's measured height h gives paddings of round(0.75 h) and
// round(0.34 h). Answers the pill's width.
std::int32_t draw_studio_chip(imaging::RgbaImage& image, const imaging::ListingFont& font, std::string_view text,
                              std::int32_t x, std::int32_t y, float size, imaging::Rgb fill);

// The sizes of one canvas width: headline, copy, chip and brand text sizes,
// the margin and the text width.
struct StudioTextSizes {
  float headline = 0;
  float copy = 0;
  float chip = 0;
  float brand = 0;
  std::int32_t margin = 0;
  std::uint32_t text_width = 0;
};
StudioTextSizes studio_text_sizes(std::uint32_t width);

// Draws the item's texts on a canvas by the layout of its kind (the canvas
// keeps its size).
void typeset_studio_canvas(imaging::RgbaImage& canvas, const ImageStudioPlanItem& item,
                           const ImageStudioFacts& facts, const imaging::ListingFont& font);

// A rectangle the text keeps clear of (the product, where the picture was
// composited locally): x0 and y0 inclusive, x1 and y1 exclusive.
struct TextKeepOut {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
};

// The same, but a layout whose band or panel may stand at either end of the
// picture (main and sku band, scene panel, selling banner) takes the end
// clear of `keep_out`. False when neither end is clear: the text then stands
// where it covers less of it.
bool typeset_studio_canvas_clear_of(imaging::RgbaImage& canvas, const ImageStudioPlanItem& item,
                                    const ImageStudioFacts& facts, const imaging::ListingFont& font,
                                    const TextKeepOut& keep_out);

// The picture cover-fitted to width x height (Lanczos3, centred cut), then
// typeset with the first usable font of the candidates; kNoTypesettingFont
// when none is usable.
Result<imaging::RgbaImage> typeset_text_on_image(const imaging::RgbaImage& picture, const ImageStudioPlanItem& item,
                                                 const ImageStudioFacts& facts, std::uint32_t width,
                                                 std::uint32_t height,
                                                 const std::vector<std::filesystem::path>& font_candidates);
Result<imaging::RgbaImage> typeset_text_on_image(const imaging::RgbaImage& picture, const ImageStudioPlanItem& item,
                                                 const ImageStudioFacts& facts, std::uint32_t width,
                                                 std::uint32_t height);
// The same with a font the caller has loaded once (no lookup, no failure
// of its own beyond the resampling's).
Result<imaging::RgbaImage> typeset_text_on_image(const imaging::RgbaImage& picture, const ImageStudioPlanItem& item,
                                                 const ImageStudioFacts& facts, std::uint32_t width,
                                                 std::uint32_t height, const imaging::ListingFont& font);

}  // namespace lumora::image_studio
