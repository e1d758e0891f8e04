/*
 * Measures and draws on RGBA images with plain loops over their pixels. The mean functions trim
 * the requested area to the image and fall back to a fixed value when no pixel is left, so they do
 * not divide by zero. The drawing functions drop whatever falls outside the image.
 * draw_double_arrow hands its shaft and barbs to draw_line, which turns float ends into bounded
 * integers through truncate_coordinate and writes through set_if_inside.
 */
#include "imaging/pixel_routines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace lumora::imaging {
namespace {

std::int64_t truncate_coordinate(float value) {
  // NaN has to go first: std::clamp would pass it through, since comparisons with it are false,
  // and converting NaN to an integer is undefined.
  if (std::isnan(value)) return 0;
  constexpr float kLimit = 4.0e6F;  // far beyond any picture; keeps the walk short
  return static_cast<std::int64_t>(std::clamp(value, -kLimit, kLimit));
}

void set_if_inside(RgbaImage& image, std::int64_t x, std::int64_t y, Rgba colour) {
  // The test runs on signed values before the casts; cast first, -1 would turn into 4294967295.
  if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return;
  image.set(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), colour);
}

}  // namespace

std::uint32_t luma(Rgb colour) {
  // The weights add up to 1000, so the result stays within 0 to 255; pure red gives 76245 / 1000 =
  // 76.
  return (299U * colour.r + 587U * colour.g + 114U * colour.b) / 1000U;
}

GreyImage alpha_mask_bits(std::uint32_t width, std::uint32_t height, const RgbaImage& image) {
  GreyImage mask(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (image.pixel(x, y)[3] >= 128) mask.set(x, y, 255);
    }
  }
  return mask;
}

Result<PixelBox> alpha_bounding_box(const RgbaImage& image) {
  // The minimums start at the highest value so that the first visible pixel replaces them. The
  // separate flag is needed because maximums of 0 are also what a lone pixel at (0, 0) leaves.
  std::uint32_t min_x = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t min_y = min_x;
  std::uint32_t max_x = 0;
  std::uint32_t max_y = 0;
  bool found = false;
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y)[3] <= 15) continue;
      found = true;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  if (!found) return fail(kNoProductBoundary);
  return PixelBox{min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
}

std::optional<Rgb> nearest_opaque_colour(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  constexpr std::uint32_t kReach = 7;
  const std::uint32_t x0 = x > kReach ? x - kReach : 0;
  const std::uint32_t y0 = y > kReach ? y - kReach : 0;
  // This also catches an image without columns or rows, for which width() - 1 or height() - 1
  // below would wrap. With a width of 100, x = 106 still reaches column 99, while x = 107 finds
  // nothing.
  if (x0 >= image.width() || y0 >= image.height()) return std::nullopt;
  const std::uint32_t x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(image.width() - 1ULL, x + 7ULL));
  const std::uint32_t y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(image.height() - 1ULL, y + 7ULL));
  std::optional<Rgb> best;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (std::uint32_t row = y0; row <= y1; ++row) {
    for (std::uint32_t column = x0; column <= x1; ++column) {
      const std::uint8_t* p = image.pixel(column, row);
      if (p[3] < 240) continue;
      const std::int64_t dx = static_cast<std::int64_t>(column) - x;
      const std::int64_t dy = static_cast<std::int64_t>(row) - y;
      // Squared distances rank pixels as true ones would, without a root. The window is square, so
      // a pixel 7 columns and 7 rows away still counts, at 98.
      const std::int64_t distance = dx * dx + dy * dy;
      if (distance < best_distance) {
        best_distance = distance;
        best = Rgb{p[0], p[1], p[2]};
      }
    }
  }
  return best;
}

double row_mean_luma(const RgbaImage& image, std::uint32_t x0, std::uint32_t x1, std::uint32_t y) {
  if (image.empty()) return 0.0;
  const std::uint32_t end = std::min(x1, image.width());
  if (x0 >= end) return 0.0;
  const std::uint32_t row = std::min(y, image.height() - 1);
  std::uint64_t sum = 0;
  for (std::uint32_t x = x0; x < end; ++x) {
    const std::uint8_t* p = image.pixel(x, row);
    sum += luma({p[0], p[1], p[2]});
  }
  return static_cast<double>(sum) / static_cast<double>(end - x0);
}

Rgb rect_mean_colour(const RgbaImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                     std::uint32_t y1) {
  const std::uint32_t x_end = std::min(x1, image.width());
  const std::uint32_t y_end = std::min(y1, image.height());
  std::uint64_t sums[3] = {0, 0, 0};
  std::uint64_t count = 0;
  for (std::uint32_t y = y0; y < y_end; ++y) {
    for (std::uint32_t x = x0; x < x_end; ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      sums[0] += p[0];
      sums[1] += p[1];
      sums[2] += p[2];
      ++count;
    }
  }
  if (count == 0) return {128, 128, 128};
  return {static_cast<std::uint8_t>(sums[0] / count), static_cast<std::uint8_t>(sums[1] / count),
          static_cast<std::uint8_t>(sums[2] / count)};
}

void overlay_rgba(RgbaImage& destination, const RgbaImage& source, std::uint32_t x, std::uint32_t y) {
  for (std::uint32_t sy = 0; sy < source.height(); ++sy) {
    const std::uint64_t ty = static_cast<std::uint64_t>(y) + sy;
    if (ty >= destination.height()) break;
    for (std::uint32_t sx = 0; sx < source.width(); ++sx) {
      const std::uint64_t tx = static_cast<std::uint64_t>(x) + sx;
      if (tx >= destination.width()) break;
      const std::uint8_t* s = source.pixel(sx, sy);
      const std::uint32_t a = s[3];
      if (a == 0) continue;
      std::uint8_t* d = destination.pixel(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty));
      if (a == 255) {
        std::copy(s, s + 4, d);
        continue;
      }
      // The destination's own alpha plays no part here: its colour is weighted as if it were
      // opaque. For example, 200 at alpha 51 over 100 gives (10200 + 20400 + 127) / 255 = 120.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
      d[3] = 255;
    }
  }
}

void stamp_soft_ellipse(RgbaImage& image, Rgb colour, std::int64_t centre_x, std::int64_t centre_y,
                        std::int64_t radius_x, std::int64_t radius_y, std::int8_t peak) {
  // peak is a std::int8_t, so the opacity tops out at 127, and pixels whose alpha is already 127
  // or more are left alone.
  if (peak < 0 || radius_x < 0 || radius_y < 0) return;
  const double rx2 = static_cast<double>(radius_x) * static_cast<double>(radius_x);
  const double ry2 = static_cast<double>(radius_y) * static_cast<double>(radius_y);
  for (std::int64_t dy = -radius_y; dy <= radius_y; ++dy) {
    const std::int64_t py = centre_y + dy;
    if (py < 0 || py >= image.height()) continue;
    const double fy = ry2 > 0 ? static_cast<double>(dy * dy) / ry2 : 0.0;
    for (std::int64_t dx = -radius_x; dx <= radius_x; ++dx) {
      const std::int64_t px = centre_x + dx;
      if (px < 0 || px >= image.width()) continue;
      const double f = (rx2 > 0 ? static_cast<double>(dx * dx) / rx2 : 0.0) + fy;
      if (f > 1.0) continue;
      // With peak 100 and radius_x 10, a point 6 columns out on the centre row has f = 0.36 and
      // gets sqrt(0.64) x 100 = 80.
      const double opacity = std::clamp(std::round(std::sqrt(1.0 - f) * peak), 0.0, 255.0);
      std::uint8_t* p = image.pixel(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
      if (opacity <= p[3]) continue;
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
      p[3] = static_cast<std::uint8_t>(opacity);
    }
  }
}

float sampled_mean_luminance(const RgbaImage& image, std::int32_t left, std::int32_t top, std::uint32_t width,
                             std::uint32_t height) {
  if (image.empty()) return 128.0F;
  const auto start = [](std::int32_t edge, std::uint32_t limit) {
    return std::min(static_cast<std::uint32_t>(std::max(edge, 0)), limit - 1);
  };
  const auto end = [](std::int32_t edge, std::uint32_t size, std::uint32_t limit) {
    const std::int64_t far = static_cast<std::int64_t>(std::max(edge, 0)) + size;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(far, limit));
  };
  const std::uint32_t row0 = start(top, image.height());
  const std::uint32_t row1 = end(top, height, image.height());
  const std::uint32_t column0 = start(left, image.width());
  const std::uint32_t column1 = end(left, width, image.width());
  // The floor of 1 keeps the loops moving in small areas. Integer division makes the sample count
  // approximate: inside the image, a width of 100 gives step 8 and 13 columns, a width of 23 gives
  // step 1 and 23 columns.
  const std::uint32_t row_step = std::max(height / 8, 1U);
  const std::uint32_t column_step = std::max(width / 12, 1U);
  float sum = 0.0F;
  std::uint64_t count = 0;
  for (std::uint32_t y = row0; y < row1; y += row_step) {
    for (std::uint32_t x = column0; x < column1; x += column_step) {
      const std::uint8_t* p = image.pixel(x, y);
      sum += 0.2126F * p[0] + 0.7152F * p[1] + 0.0722F * p[2];
      ++count;
    }
  }
  if (count == 0) return 128.0F;
  return sum / static_cast<float>(count);
}

void draw_line(RgbaImage& image, float x1, float y1, float x2, float y2, Rgba colour) {
  std::int64_t x = truncate_coordinate(x1);
  std::int64_t y = truncate_coordinate(y1);
  const std::int64_t end_x = truncate_coordinate(x2);
  const std::int64_t end_y = truncate_coordinate(y2);
  const std::int64_t dx = std::llabs(end_x - x);
  const std::int64_t dy = -std::llabs(end_y - y);
  const std::int64_t step_x = x < end_x ? 1 : -1;
  const std::int64_t step_y = y < end_y ? 1 : -1;
  // Bresenham's walk: dx is at least 0, dy at most 0, and error tells which axis is due. doubled
  // is taken once per round, so both tests see the same value and one round can move diagonally.
  // From (0, 0) to (3, 1) it sets (0, 0), (1, 0), (2, 1) and (3, 1).
  std::int64_t error = dx + dy;
  while (true) {
    set_if_inside(image, x, y, colour);
    if (x == end_x && y == end_y) break;
    const std::int64_t doubled = 2 * error;
    if (doubled >= dy) {
      error += dy;
      x += step_x;
    }
    if (doubled <= dx) {
      error += dx;
      y += step_y;
    }
  }
}

void draw_double_arrow(RgbaImage& image, float x1, float y1, float x2, float y2, Rgba colour) {
  draw_line(image, x1, y1, x2, y2, colour);
  // The barbs reach 1.2 % of the shorter side along the line, held between 5 and 12 pixels: 600
  // gives 7.2, with h about 4.2 to each side, and 1000 or more gives 12.
  const float g =
      std::clamp(static_cast<float>(std::min(image.width(), image.height())) * 0.012F, 5.0F, 12.0F);
  const float h = 0.58F * g;
  // The heads are not rotated with the line. They lie along whichever axis it covers more of, and
  // an exact diagonal counts as horizontal.
  if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
    draw_line(image, x1, y1, x1 + g, y1 - h, colour);
    draw_line(image, x1, y1, x1 + g, y1 + h, colour);
    draw_line(image, x2, y2, x2 - g, y2 - h, colour);
    draw_line(image, x2, y2, x2 - g, y2 + h, colour);
  } else {
    draw_line(image, x1, y1, x1 - h, y1 + g, colour);
    draw_line(image, x1, y1, x1 + h, y1 + g, colour);
    draw_line(image, x2, y2, x2 - h, y2 - g, colour);
    draw_line(image, x2, y2, x2 + h, y2 - g, colour);
  }
}

}  // namespace lumora::imaging
