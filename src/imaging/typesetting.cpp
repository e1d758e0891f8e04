/*
 * Writes a headline and supporting copy into a finished picture, choosing place and colours from
 * the picture itself. Control runs from typeset_listing_image, which loads a font, to
 * typeset_listing_image_with_font, which picks palette and area and hands over to the measurement
 * screen or the general one. The general screen wraps its text first, because the size of the
 * wrapped block decides how far it can slide; it then scores positions and samples brightness
 * while the picture is still untouched, and draws last. The undrawable-character helpers stand
 * apart from that path.
 */
#include "imaging/typesetting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/text.h"
#include "imaging/layout_templates.h"
#include "imaging/line_wrapping.h"
#include "imaging/pixel_routines.h"
#include "imaging/saturating.h"
#include "imaging/text_drawing.h"

namespace lumora::imaging {
namespace {

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr std::uint64_t kNoScore = std::numeric_limits<std::uint64_t>::max();

// Rows may fill fewer than six keywords; the rest are empty views, which the search has to skip
// because an empty string is found in any text.
struct PaletteRow {
  std::array<std::string_view, 6> keywords;
  TextPalette palette;
};

// Row order decides when several match: a text with both 宠物 and 健康 takes the second row. ASCII
// keywords have to be lower case, since the text is lowered before the search.
constexpr std::array<PaletteRow, 3> kPaletteRows = {{
    {{"电脑", "数码", "鼠标", "键盘", "电子", "digital"},
     {{214, 54, 66, 255}, {211, 219, 228, 255}, {82, 94, 109, 255}, {20, 31, 47, 255}}},
    {{"药", "健康", "医疗", "护理"}, {{38, 148, 130, 255}, {207, 229, 223, 255}, {78, 103, 98, 255}, {18, 54, 49, 255}}},
    {{"食品", "宠物", "猫粮", "零食"}, {{225, 157, 53, 255}, {226, 220, 197, 255}, {101, 98, 78, 255}, {47, 49, 37, 255}}},
}};
constexpr TextPalette kDefaultPalette{{22, 139, 124, 255}, {211, 230, 231, 255}, {78, 103, 107, 255}, {18, 43, 48, 255}};

std::uint32_t percent(std::uint32_t value, std::uint32_t p) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) * p / 100);
}

std::int32_t to_signed(std::uint32_t value) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(value, INT32_MAX));
}

std::uint32_t shift_luma(const RgbaImage& picture, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = picture.pixel(x, y);
  // The weights add up to 256, so the shift divides by their sum and white stays 255.
  return (54U * p[0] + 183U * p[1] + 19U * p[2]) >> 8;
}

std::uint32_t widest_line(const ListingFont& font, const std::vector<std::string>& lines, float size) {
  std::uint32_t widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, measure_text_run(font, size, line).width);
  return widest;
}

struct TextBlock {
  std::vector<std::string> headline_lines;
  std::vector<std::string> copy_lines;
  float headline_size = 0.0F;
  float copy_size = 0.0F;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The general screen of every template but the measurement screen.
void draw_general_screen(RgbaImage& picture, const ListingImageItem& item, const TextPalette& palette,
                         const TextArea& area, const ListingFont& font) {
  const std::uint32_t width = picture.width();
  const std::uint32_t height = picture.height();
  const bool side = area.side_column;
  const std::uint32_t pad_x = std::max(percent(area.width, side ? 10 : 6), 18U);
  const std::uint32_t pad_y = std::max(percent(area.height, side ? 10 : 14), 16U);
  // A 400-pixel side column has padding 40 on each side and leaves 320 for text.
  std::uint32_t text_width = std::max(sub_sat(area.width, 2 * pad_x), 80U);
  if (item.layout_template == "feature_left") text_width = std::max(std::min(text_width, percent(area.width, 55)), 80U);
  const bool right_aligned = item.layout_template == "feature_right";

  TextBlock block;
  std::string headline(trim(item.headline));
  if (headline.empty()) headline = equals_ignoring_ascii_case(item.kind, "detail") ? "商品细节与使用信息" : "商品实拍展示";
  block.headline_size = std::clamp((side ? 0.044F : 0.04F) * static_cast<float>(width), 25.0F, 50.0F);
  block.headline_lines = wrap_text_lines(font, block.headline_size, headline, text_width, 2);
  block.copy_size = std::clamp(0.019F * static_cast<float>(width), 15.0F, 25.0F);
  const std::string_view copy = trim(item.supporting_copy);
  if (!copy.empty()) block.copy_lines = wrap_text_lines(font, block.copy_size, copy, text_width, side ? 3 : 2);
  const bool no_lines = block.headline_lines.empty() && block.copy_lines.empty();
  const std::uint32_t widest = std::max(widest_line(font, block.headline_lines, block.headline_size),
                                        widest_line(font, block.copy_lines, block.copy_size));
  block.width = std::min(no_lines ? 86U : add_sat(widest, 6), text_width);
  const float copy_part = block.copy_lines.empty()
                              ? 0.0F
                              : static_cast<float>(block.copy_lines.size()) * block.copy_size * 1.28F +
                                    0.012F * static_cast<float>(height);
  // Two headline lines of 40 and one copy line of 19 in a picture 1000 high make 102.4 + 24.32 +
  // 12, so 139. This is an estimate for the search and the brightness sample; the drawn lines
  // advance by the rounded-up line_advance.
  const float block_height =
      std::ceil(static_cast<float>(block.headline_lines.size()) * block.headline_size * 1.28F + copy_part);
  block.height = block_height > 0.0F ? static_cast<std::uint32_t>(std::min(block_height, 4.0e9F)) : 0U;

  const std::uint32_t top = add_sat(area.y, pad_y);
  const std::uint32_t x_min = add_sat(area.x, pad_x);
  const std::uint32_t right = sub_sat(add_sat(area.x, area.width), pad_x);
  // The furthest right the block can start and still end inside the padding. For an area 1000 wide
  // at x 0 with padding 60, a 500-pixel block slides between 60 and 440; a block as wide as the
  // room stays at x_min.
  const std::uint32_t x_max = std::max(sub_sat(right, block.width), x_min);
  std::uint32_t x = x_min < x_max
                        ? find_quiet_text_position(picture, x_min, x_max, std::min(sub_sat(height, 1), top), block.width,
                                                   block.height)
                        : x_min;
  if (item.layout_template == "feature_left") {
    const std::uint32_t column = add_sat(area.x, percent(area.width, 35));
    // Moves the text right only if it still fits from the column on. In the same 1000-pixel area
    // the column is 350, and a block held to 55 percent ends at 900 at most, inside the limit of
    // 940.
    if (add_sat(column, block.width) <= right) x = std::max(x, column);
  }

  // The brightness has to be read before anything is drawn, or the text would count as background.
  // A side column samples just the block plus a margin, 25 pixels in a 1000-pixel square, cut to
  // the area and the picture; other templates sample the whole area.
  float brightness = 0.0F;
  if (side) {
    const std::uint32_t m = std::clamp(std::min(width, height) / 40, 12U, 28U);
    const std::uint32_t left = std::max(area.x, sub_sat(x, m));
    const std::uint32_t top_edge = std::max(area.y, sub_sat(top, m));
    const std::uint32_t right_edge = std::min({width, add_sat(area.x, area.width), add_sat(add_sat(x, block.width), m)});
    const std::uint32_t bottom_edge = std::min({height, add_sat(area.y, area.height), add_sat(add_sat(top, block.height), m)});
    brightness = sampled_mean_luminance(picture, to_signed(left), to_signed(top_edge), sub_sat(right_edge, left),
                                        sub_sat(bottom_edge, top_edge));
  } else {
    brightness = sampled_mean_luminance(picture, to_signed(area.x), to_signed(area.y), area.width, area.height);
  }
  // The bias makes more backgrounds count as dark: a brightness of 140 gets white headline text
  // with it and dark text without.
  const float threshold = area.light_text_bias ? 155.0F : 118.0F;
  const bool dark_background = brightness < threshold;
  const Rgba headline_colour = dark_background ? kWhite : palette.dark;
  const Rgba copy_colour = dark_background ? palette.light : palette.mid;

  const std::int64_t rule_y = static_cast<std::int64_t>(top) - static_cast<std::int64_t>(height) * 12 / 1000;
  const std::uint32_t rule_length = std::clamp(percent(block.width, 34), 24U, 92U);
  // A right-aligned rule ends at the block's right edge: x 100 and width 300 cap the length at 92
  // and start it at 308.
  const std::uint32_t rule_start = right_aligned ? add_sat(x, sub_sat(block.width, rule_length)) : x;
  draw_line(picture, static_cast<float>(rule_start), static_cast<float>(rule_y),
            static_cast<float>(add_sat(rule_start, rule_length)), static_cast<float>(rule_y), palette.accent);

  const std::int32_t end_y = draw_text_block(picture, font, block.headline_lines, to_signed(x), to_signed(top),
                                             block.headline_size, headline_colour, block.width, right_aligned);
  const auto gap = static_cast<std::int32_t>(std::clamp(0.012F * static_cast<float>(height), 8.0F, 16.0F));
  const std::int64_t copy_y = static_cast<std::int64_t>(end_y) + gap;
  const auto copy_height =
      static_cast<std::int64_t>(static_cast<float>(block.copy_lines.size()) * block.copy_size * 1.28F);
  const std::int64_t limit = static_cast<std::int64_t>(area.y) + area.height - pad_y;
  // The copy goes in whole or not at all; the headline has been drawn by then and is not held to
  // this limit.
  if (copy_y + copy_height <= limit) {
    draw_text_block(picture, font, block.copy_lines, to_signed(x), static_cast<std::int32_t>(copy_y), block.copy_size,
                    copy_colour, block.width, right_aligned);
  }
}

}  // namespace

TextPalette choose_text_palette(std::string_view prompt, std::string_view supporting_copy) {
  // The space keeps a keyword from forming across the end of one text and the start of the other.
  const std::string text = ascii_lower(std::string(prompt) + " " + std::string(supporting_copy));
  for (const PaletteRow& row : kPaletteRows) {
    for (std::string_view keyword : row.keywords) {
      if (!keyword.empty() && text.find(keyword) != std::string::npos) return row.palette;
    }
  }
  return kDefaultPalette;
}

std::uint64_t score_region_busyness(const RgbaImage& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                    std::uint32_t height) {
  const std::uint32_t x_limit = std::min(add_sat(x, width), picture.width());
  const std::uint32_t y_limit = std::min(add_sat(y, height), picture.height());
  if (x_limit == 0 || y_limit == 0) return kNoScore;
  const std::uint32_t x_end = x_limit - 1;
  const std::uint32_t y_end = y_limit - 1;
  if (x_end <= x || y_end <= y) return kNoScore;
  const std::uint32_t step_x = std::max(width / 36, 1U);
  const std::uint32_t step_y = std::max(height / 20, 1U);
  std::uint64_t total = 0;
  std::uint64_t count = 0;
  std::uint64_t busiest_column = 0;
  bool any_column = false;
  // Starting one step in keeps px - step_x and py - step_y inside the region; 64-bit counters
  // cannot wrap near the end of the 32-bit range.
  for (std::uint64_t cx = static_cast<std::uint64_t>(x) + step_x; cx <= x_end; cx += step_x) {
    std::uint64_t column_sum = 0;
    std::uint64_t column_count = 0;
    for (std::uint64_t cy = static_cast<std::uint64_t>(y) + step_y; cy <= y_end; cy += step_y) {
      const auto px = static_cast<std::uint32_t>(cx);
      const auto py = static_cast<std::uint32_t>(cy);
      const std::uint32_t here = shift_luma(picture, px, py);
      const std::uint32_t left = shift_luma(picture, px - step_x, py);
      const std::uint32_t up = shift_luma(picture, px, py - step_y);
      const std::uint32_t d_left = here > left ? here - left : left - here;
      const std::uint32_t d_up = here > up ? here - up : up - here;
      total += d_left + d_up;
      count += 2;
      column_sum += d_left;
      ++column_count;
    }
    if (column_count == 0) return kNoScore;
    any_column = true;
    busiest_column = std::max(busiest_column, column_sum / column_count);
  }
  if (!any_column || count == 0) return kNoScore;
  // The column term finds upright edges that the mean hides. In a 360 x 200 region with one edge
  // of 100 grey levels, 35 columns of 19 samples average 1 after truncation, but the busiest
  // column adds 400, so the score is 401.
  return total / count + 4 * busiest_column;
}

std::uint32_t find_quiet_text_position(const RgbaImage& picture, std::uint32_t x_min, std::uint32_t x_max,
                                       std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  std::uint64_t best_score = kNoScore;
  std::uint32_t best_x = x_min;
  const std::uint64_t span = x_max > x_min ? x_max - x_min : 0;
  for (std::uint64_t i = 0; i <= 8; ++i) {
    // From 60 to 440 the candidates are 60, 107, 155 and so on to 440; multiplying before dividing
    // makes the last one exactly x_max.
    const auto candidate = static_cast<std::uint32_t>(x_min + span * i / 8);
    const std::uint64_t score = score_region_busyness(picture, candidate, y, width, height);
    if (score < best_score) {
      best_score = score;
      best_x = candidate;
    }
  }
  return best_x;
}

Result<RgbaImage> typeset_listing_image(RgbaImage picture, const ListingImageItem& item,
                                        const std::vector<std::filesystem::path>& font_candidates) {
  const std::unique_ptr<ListingFont> font = load_listing_font(font_candidates);
  return typeset_listing_image_with_font(std::move(picture), item, font.get());
}

std::vector<std::string> undrawable_in(std::span<const std::string_view> texts, const ListingFont& font) {
  std::vector<std::string> missing;
  for (const std::string_view text : texts) {
    for (std::size_t offset = 0; offset < text.size();) {
      const Utf8Char character = decode_utf8_at(text, offset);
      const std::string_view bytes = text.substr(offset, character.length);
      offset += character.length;
      if (is_white_space(character.code_point) || is_default_ignorable(character.code_point) ||
          font.glyph_index(character.code_point) != 0) {
        continue;
      }
      // Characters are compared as raw UTF-8 bytes. The views point into `texts`, so the result
      // stores copies.
      if (std::ranges::find(missing, bytes) == missing.end()) missing.emplace_back(bytes);
    }
  }
  return missing;
}

std::vector<std::string> undrawable_characters(const ListingImageItem& item, const ListingFont* font) {
  if (font == nullptr) return {};
  const std::string_view texts[] = {item.headline, item.supporting_copy};
  return undrawable_in(texts, *font);
}

std::string quoted_characters(const std::vector<std::string>& characters) {
  std::string named;
  for (const std::string& character : characters) named += "「" + character + "」";
  return named;
}

Result<RgbaImage> typeset_listing_image_with_font(RgbaImage picture, const ListingImageItem& item,
                                                  const ListingFont* font) {
  const TextPalette palette = choose_text_palette(item.prompt, item.supporting_copy);
  const TextArea area = text_area_for_template(item.layout_template, picture.width(), picture.height());
  // Without a font the picture is saved without text; nothing reports it.
  if (font == nullptr || picture.empty()) return picture;
  // Comes after the font test, so a measurement screen without a font returns the bare picture and
  // its dimensions are not checked. Palette and area are already computed, so nothing needs the
  // picture after the move.
  if (item.layout_template == "dimension_diagram") return draw_dimension_screen(std::move(picture), item, palette, *font);
  draw_general_screen(picture, item, palette, area, *font);
  return picture;
}

}  // namespace lumora::imaging
