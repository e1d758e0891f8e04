/*
 * Scales built-in percentage tables to pixel rectangles for a picture of a given size. A text
 * lookup scans its table and scales the row it finds or the default row. A product lookup tries
 * its own smaller table first, and only on a miss takes the text rectangle and derives the free
 * space beside, above or below it. Changing a text row therefore also moves the product of a
 * template that has no product row. The tables are constants, so calls may come in any order.
 */
#include "imaging/layout_templates.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "imaging/saturating.h"

namespace lumora::imaging {
namespace {

// Shares of the picture in whole percent; 100 means the full side.
struct TextRow {
  std::string_view name;
  std::uint32_t x, y, width, height;
  bool light_text_bias;
  bool side_column;
};

// In each row x + width and y + height stay within 100. Together with rounding down, that keeps
// the scaled rectangle inside the picture, so new rows must keep to it too.
constexpr std::array<TextRow, 16> kTextRows = {{
    {"detail_hero", 0, 0, 100, 23, true, false},
    {"hero_minimal", 5, 5, 44, 19, true, false},
    {"feature_left", 0, 0, 48, 100, true, true},
    {"feature_right", 60, 0, 40, 100, true, true},
    {"detail_trust", 0, 0, 38, 100, true, true},
    {"detail_scene", 5, 5, 58, 22, true, false},
    {"detail_specs", 0, 66, 100, 34, false, false},
    {"feature_focus", 6, 8, 34, 18, true, false},
    {"scene_caption", 5, 5, 52, 24, false, false},
    {"detail_opening", 6, 5, 52, 16, true, false},
    {"detail_feature", 0, 73, 100, 27, false, false},
    {"feature_closeup", 64, 76, 31, 19, true, false},
    {"detail_assurance", 6, 7, 45, 18, true, false},
    {"detail_editorial", 0, 72, 100, 28, true, false},
    {"editorial_bottom", 0, 74, 100, 26, false, false},
    {"dimension_diagram", 6, 5, 70, 18, false, false},
}};
constexpr TextRow kDefaultTextRow = {"", 0, 76, 100, 24, false, false};

struct ProductRow {
  std::string_view name;
  std::uint32_t x, y, width, height;
};

constexpr std::array<ProductRow, 6> kProductRows = {{
    {"hero_minimal", 13, 25, 74, 64},
    {"feature_focus", 24, 29, 72, 61},
    {"feature_closeup", 8, 18, 68, 52},
    {"detail_opening", 11, 23, 78, 64},
    {"detail_assurance", 12, 28, 76, 60},
    {"dimension_diagram", 17, 20, 62, 55},
}};

// Multiplies in 64 bits so that a large side cannot overflow, and truncates: 48 percent of 999 is
// 479.
std::uint32_t share(std::uint32_t side, std::uint32_t percent) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(side) * percent / 100);
}

std::uint32_t at_least_one(std::uint32_t value) { return std::max(value, 1U); }

}  // namespace

TextArea text_area_for_template(std::string_view name, std::uint32_t width, std::uint32_t height) {
  const auto found = std::ranges::find(kTextRows, name, &TextRow::name);
  const TextRow& row = found != kTextRows.end() ? *found : kDefaultTextRow;
  return {share(width, row.x), share(height, row.y), share(width, row.width), share(height, row.height),
          row.light_text_bias, row.side_column};
}

ProductArea product_area_for_template(std::string_view name, std::uint32_t width, std::uint32_t height) {
  const auto fixed = std::ranges::find(kProductRows, name, &ProductRow::name);
  if (fixed != kProductRows.end()) {
    return {share(width, fixed->x), share(height, fixed->y), share(width, fixed->width),
            share(height, fixed->height)};
  }
  const TextArea text = text_area_for_template(name, width, height);
  const std::uint32_t m = std::max(std::min(width, height) / 25, 4U);
  const std::uint32_t m2 = add_sat(m, m);
  // The default row on a 1000 by 1000 picture has text.y 760 and m 40, which gives the product x
  // 40, y 40, width 920 and height 680.
  const auto above_text = [&] {
    return ProductArea{std::min(width, m), std::min(height, m), at_least_one(sub_sat(width, m2)),
                       at_least_one(sub_sat(text.y, m2))};
  };
  const auto below_text = [&] {
    const std::uint32_t y = std::min(height, add_sat(add_sat(text.y, text.height), m));
    return ProductArea{std::min(width, m), y, at_least_one(sub_sat(width, m2)),
                       at_least_one(sub_sat(sub_sat(height, y), m))};
  };
  if (text.side_column) {
    // A column that starts right of the edge leaves its free space on the left; otherwise the
    // product goes to the right of the column. For feature_left at 1000 by 1000 the text is 480
    // wide, so x is 520 and the width 1000 - 520 - 40 = 440.
    if (text.x > 0) {
      return {std::min(width, m), std::min(height, m), at_least_one(sub_sat(text.x, m2)),
              at_least_one(sub_sat(height, m2))};
    }
    const std::uint32_t x = std::min(width, add_sat(text.width, m));
    return {x, std::min(height, m), at_least_one(sub_sat(sub_sat(width, x), m)), at_least_one(sub_sat(height, m2))};
  }
  if (text.x == 0 && text.width >= width) return text.y == 0 ? below_text() : above_text();
  return text.y >= height / 2 ? above_text() : below_text();
}

}  // namespace lumora::imaging
