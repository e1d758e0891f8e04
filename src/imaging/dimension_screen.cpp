// The measurement screen of a listing image set: a headline at the top and
// arrows with labels around the zone where compositing stands the product,
// one entry per confirmed dimension (up to five).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "imaging/line_wrapping.h"
#include "imaging/pixel_routines.h"
#include "imaging/saturating.h"
#include "imaging/text_drawing.h"
#include "imaging/typesetting.h"

namespace lumora::imaging {
namespace {

constexpr Rgba kWhite{255, 255, 255, 255};

std::uint32_t share(std::uint32_t value, std::uint32_t parts, std::uint32_t whole) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) * parts / whole);
}

std::int32_t to_signed(std::uint64_t value) { return static_cast<std::int32_t>(std::min<std::uint64_t>(value, INT32_MAX)); }

std::string label_of(const ListingDimension& dimension) {
  return dimension.axis + " " + dimension.value + dimension.unit;
}

float brightness_of(const RgbaImage& picture, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  return sampled_mean_luminance(picture, to_signed(x), to_signed(y), w, h);
}

bool holds(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// A length: its unit one of the length units. Weight, capacity and every
// other measure go into the legend, never onto an arrow.
bool is_length(const ListingDimension& dimension) {
  const std::string unit = ascii_lower(trim(dimension.unit));
  for (std::string_view length : {"mm", "cm", "m", "in", "inch", "毫米", "厘米", "米", "英寸"}) {
    if (unit == length) return true;
  }
  return false;
}

// The entries in the order the screen draws them: the bottom arrow (length
// or width), the top arrow (the next horizontal extent: width, depth or
// thickness), the vertical arrow (height), then the legend lines. An arrow
// no entry fits stays empty, so a height never labels a horizontal arrow.
struct ScreenEntries {
  const ListingDimension* bottom = nullptr;
  const ListingDimension* top = nullptr;
  const ListingDimension* vertical = nullptr;
  std::vector<const ListingDimension*> legend;
};

ScreenEntries place_entries(const std::vector<ListingDimension>& entries) {
  ScreenEntries placed;
  for (const ListingDimension& entry : entries) {
    if (is_length(entry) && holds(entry.axis, "高") && placed.vertical == nullptr) {
      placed.vertical = &entry;
    } else if (is_length(entry) && !holds(entry.axis, "高") && placed.bottom == nullptr) {
      placed.bottom = &entry;
    } else if (is_length(entry) && !holds(entry.axis, "高") && placed.top == nullptr) {
      placed.top = &entry;
    } else {
      placed.legend.push_back(&entry);
    }
  }
  return placed;
}

// The product's bounds as the picture shows them: the pixels of the zone
// (widened by a tenth each way) that differ from both ends of their own row,
// so a table or a wall running across the picture is not taken for it. None
// when fewer than 0.5 % of the zone's pixels do (a flat or empty picture).
struct Bounds {
  std::uint32_t x0, y0, x1, y1;  // x1, y1 inclusive
};

std::optional<Bounds> product_bounds(const RgbaImage& picture, std::uint32_t left, std::uint32_t top,
                                     std::uint32_t right, std::uint32_t bottom) {
  const std::uint32_t width = picture.width();
  const std::uint32_t height = picture.height();
  if (width < 3 || height < 3) return std::nullopt;
  const std::uint32_t x_from = sub_sat(left, width / 10);
  const std::uint32_t x_to = std::min(width - 2, right + width / 10);
  const std::uint32_t y_from = sub_sat(top, height / 10);
  const std::uint32_t y_to = std::min(height - 1, bottom + height / 10);
  auto far = [](const std::uint8_t* a, const std::uint8_t* b) {
    int difference = 0;
    for (int c = 0; c < 3; ++c) difference = std::max(difference, std::abs(int{a[c]} - int{b[c]}));
    return difference >= 48;
  };
  Bounds found{width, height, 0, 0};
  std::uint64_t count = 0;
  for (std::uint32_t y = y_from; y <= y_to; ++y) {
    const std::uint8_t* row_left = picture.pixel(0, y);
    const std::uint8_t* row_right = picture.pixel(width - 1, y);
    for (std::uint32_t x = std::max<std::uint32_t>(x_from, 1); x <= x_to; ++x) {
      const std::uint8_t* pixel = picture.pixel(x, y);
      if (!far(pixel, row_left) || !far(pixel, row_right)) continue;
      ++count;
      found = {std::min(found.x0, x), std::min(found.y0, y), std::max(found.x1, x), std::max(found.y1, y)};
    }
  }
  const std::uint64_t zone = static_cast<std::uint64_t>(right - left) * (bottom - top);
  if (count == 0 || count * 200 < zone) return std::nullopt;
  return found;
}

}  // namespace

Result<RgbaImage> draw_dimension_screen(RgbaImage picture, const ListingImageItem& item, const TextPalette& palette,
                                        const ListingFont& font) {
  if (item.dimensions.empty()) return fail(kDimensionsMissing);
  const std::uint32_t width = picture.width();
  const std::uint32_t height = picture.height();
  const float w = static_cast<float>(width);
  // Arrows follow the product where the picture shows it (read before any
  // text is drawn), else the zone where compositing stands it.
  const std::optional<Bounds> product =
      product_bounds(picture, share(width, 17, 100), share(height, 20, 100),
                     share(width, 17, 100) + share(width, 62, 100), share(height, 20, 100) + share(height, 55, 100));

  // Headline, in the template's text area.
  const std::uint32_t x0 = share(width, 6, 100);
  const std::uint32_t y0 = share(height, 5, 100);
  const std::uint32_t headline_width = share(width, 70, 100);
  const bool dark_headline_ground = brightness_of(picture, x0, y0, headline_width, share(height, 18, 100)) < 142.0F;
  const Rgba headline_colour = dark_headline_ground ? kWhite : palette.dark;
  const Rgba secondary_colour = dark_headline_ground ? palette.light : palette.mid;
  std::string headline(trim(item.headline));
  if (headline.empty()) headline = "真实尺寸 一目了然";
  const float headline_size = std::clamp(0.043F * w, 28.0F, 54.0F);
  const std::vector<std::string> lines = wrap_text_lines(font, headline_size, headline, headline_width, 2);
  std::uint32_t widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, measure_text_run(font, headline_size, line).width);
  const std::uint32_t block_width = std::min(lines.empty() ? 86U : widest + 6, headline_width);
  const auto block_height =
      static_cast<std::uint32_t>(std::ceil(static_cast<float>(lines.size()) * headline_size * 1.28F));
  const std::uint32_t x_max = std::max(sub_sat(x0 + headline_width, block_width), x0);
  const std::uint32_t x = x0 < x_max ? find_quiet_text_position(picture, x0, x_max, y0, block_width, block_height) : x0;
  draw_text_block(picture, font, lines, to_signed(x), to_signed(y0), headline_size, headline_colour, block_width, false);
  const std::int64_t rule_y = std::min<std::int64_t>(
      static_cast<std::int64_t>(y0) + static_cast<std::int64_t>(lines.size()) * line_advance(headline_size) +
          static_cast<std::int64_t>(height) * 8 / 1000,
      static_cast<std::int64_t>(height) - 2);
  draw_line(picture, static_cast<float>(x), static_cast<float>(rule_y),
            static_cast<float>(x + std::max(share(width, 9, 100), 28U)), static_cast<float>(rule_y), palette.accent);

  // The product zone and the arrows around it.
  const std::uint32_t left = share(width, 17, 100);
  const std::uint32_t top = share(height, 20, 100);
  const std::uint32_t zone_width = share(width, 62, 100);
  const std::uint32_t zone_height = share(height, 55, 100);
  const std::uint32_t right = left + zone_width;
  const std::uint32_t bottom = top + zone_height;
  const Rgba line_colour = brightness_of(picture, left, top, zone_width, zone_height) < 142.0F ? kWhite : palette.dark;
  const float label_size = std::clamp(0.024F * w, 17.0F, 29.0F);
  const auto& entries = item.dimensions;

  const ScreenEntries placed = place_entries(entries);
  if (placed.bottom != nullptr) {
    const std::uint32_t ya =
        product ? std::min(product->y1 + share(height, 4, 100), sub_sat(height, share(height, 12, 100)))
                : std::min(bottom + share(height, 4, 100), sub_sat(height, share(height, 12, 100)));
    const std::uint32_t xa = product ? product->x0 : sub_sat(left, share(width, 2, 100));
    const std::uint32_t xb = product ? product->x1 : std::min(sub_sat(width, 1), right + share(width, 2, 100));
    // The arrow below the product stands on whatever is there (a table,
    // often darker than the zone): its colour follows its own ground.
    const std::uint32_t band = std::max<std::uint32_t>(share(height, 6, 100), 1);
    const Rgba bottom_colour = brightness_of(picture, xa, sub_sat(ya, band / 4), sub_sat(xb, xa) + 1, band) < 142.0F
                                   ? kWhite
                                   : palette.dark;
    draw_double_arrow(picture, static_cast<float>(xa), static_cast<float>(ya), static_cast<float>(xb),
                      static_cast<float>(ya), bottom_colour);
    draw_centered_label(picture, font, label_of(*placed.bottom), to_signed((static_cast<std::uint64_t>(xa) + xb) / 2),
                        to_signed(ya + share(height, 12, 1000)), label_size, bottom_colour);
  }
  if (placed.top != nullptr) {
    const std::int64_t yb = static_cast<std::int64_t>(product ? product->y0 : top) - share(height, 3, 100);
    const std::uint32_t x_from = product ? product->x0 : left + share(zone_width, 12, 100);
    const std::uint32_t x_to = product ? product->x1 : left + share(zone_width, 88, 100);
    draw_double_arrow(picture, static_cast<float>(x_from), static_cast<float>(yb), static_cast<float>(x_to),
                      static_cast<float>(yb), secondary_colour);
    draw_centered_label(picture, font, label_of(*placed.top),
                        to_signed(product ? (static_cast<std::uint64_t>(x_from) + x_to) / 2 : left + zone_width / 2),
                        static_cast<std::int32_t>(yb - share(height, 42, 1000)), label_size, secondary_colour);
  }
  if (placed.vertical != nullptr) {
    const std::uint32_t xc = std::min(sub_sat(width, share(width, 5, 100)),
                                      (product ? product->x1 : right) + share(width, 6, 100));
    const std::uint32_t upper = product ? product->y0 : top + share(zone_height, 8, 100);
    const std::uint32_t lower = product ? product->y1 : top + share(zone_height, 92, 100);
    draw_double_arrow(picture, static_cast<float>(xc), static_cast<float>(upper), static_cast<float>(xc),
                      static_cast<float>(lower), line_colour);
    // Beside the product, the label stands right of its arrow, off the product.
    const std::string label = label_of(*placed.vertical);
    const std::uint32_t label_half = measure_text_run(font, label_size, label).width / 2;
    const std::uint32_t label_x = product ? xc + label_half + share(width, 1, 100) : xc;
    draw_centered_label(picture, font, label, to_signed(label_x), to_signed((upper + lower) / 2), label_size,
                        line_colour);
  }
  // The legend's colour follows the ground it is drawn on, not the
  // headline's.
  const float bottom_size = std::clamp(0.021F * w, 16.0F, 26.0F);
  const std::uint32_t bottom_rows[2] = {sub_sat(height, share(height, 8, 100)), sub_sat(height, share(height, 4, 100))};
  const std::uint32_t legend_top = sub_sat(height, share(height, 10, 100));
  const Rgba legend_colour =
      brightness_of(picture, 0, legend_top, width, sub_sat(height, legend_top)) < 142.0F ? palette.light : palette.mid;
  for (std::size_t i = 0; i < std::min<std::size_t>(placed.legend.size(), 2); ++i) {
    draw_centered_label(picture, font, label_of(*placed.legend[i]), to_signed(width / 2), to_signed(bottom_rows[i]),
                        bottom_size, legend_colour);
  }
  return picture;
}

}  // namespace lumora::imaging
