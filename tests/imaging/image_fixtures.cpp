/*
 * Draws a synthetic bottle photo pixel by pixel from proportions of the requested size, encodes
 * images as PNG bytes, and turns images by quarter steps. Nothing is random or read from disk, so
 * equal sizes give equal pixels. The two turns undo each other and return new images, leaving
 * their input untouched.
 */
#include "image_fixtures.h"

#include <vips/vips.h>

#include <cmath>
#include <memory>

#include "imaging/image_library.h"

namespace lumora::imaging::testing {
std::string png_of(const RgbaImage& image) { return *encode_png(image); }

RgbaImage bottle_on_table(std::uint32_t width, std::uint32_t height) {
  RgbaImage photo(width, height);
  const std::uint32_t table_top = height * 7 / 10;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // A light wall with a soft fall-off, a lighter table.
      const auto wall = static_cast<std::uint8_t>(236 - (y * 12) / height);
      photo.set(x, y, y < table_top ? Rgba{wall, wall, static_cast<std::uint8_t>(wall - 4), 255}
                                     : Rgba{226, 218, 204, 255});
    }
  }
  // The bottle: a body, a shoulder and a neck, standing on the table.
  const double centre = width / 2.0;
  // The base sits a twentieth of the height below the table's edge: at height 200 the table starts
  // at row 140 and the bottle ends at row 149.
  const std::uint32_t bottom = table_top + height / 20;
  const std::uint32_t body_top = height * 3 / 10;
  const std::uint32_t neck_top = height * 3 / 20;
  for (std::uint32_t y = neck_top; y < bottom; ++y) {
    double half;
    // The shoulder widens linearly from the neck's half-width, 5% of the picture, to the body's
    // 12%.
    if (y >= body_top) half = width * 0.12;
    else if (y >= body_top - height / 20) half = width * (0.05 + 0.07 * (y - (body_top - height / 20.0)) / (height / 20.0));
    else half = width * 0.05;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Measuring from pixel centres keeps the bottle symmetric about the middle.
      const double dx = std::abs(x + 0.5 - centre);
      if (dx > half) continue;
      const auto shade = static_cast<std::uint8_t>(28 + 30 * (dx / half));  // darker in the middle
      photo.set(x, y, Rgba{shade, static_cast<std::uint8_t>(shade + 14), static_cast<std::uint8_t>(shade + 6), 255});
    }
  }
  return photo;
}

RgbaImage turned_clockwise(const RgbaImage& image) {
  RgbaImage out(image.height(), image.width());
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    // In a 40 x 24 image the top-left pixel (0, 0) lands at (23, 0), the top-right of the 24 x 40
    // result.
    for (std::uint32_t x = 0; x < image.width(); ++x) out.set(image.height() - 1 - y, x, image.at(x, y));
  }
  return out;
}

RgbaImage turned_counter_clockwise(const RgbaImage& image) {
  RgbaImage out(image.height(), image.width());
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    // Here (0, 0) of a 40 x 24 image goes to (0, 39), which the clockwise turn maps back to (0,
    // 0).
    for (std::uint32_t x = 0; x < image.width(); ++x) out.set(y, image.width() - 1 - x, image.at(x, y));
  }
  return out;
}

}  // namespace lumora::imaging::testing
