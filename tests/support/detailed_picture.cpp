/*
 * Computes pictures pixel by pixel from coordinates and a variant, with no randomness, so equal
 * arguments give equal pictures. The framed and tinted forms start from the plain pattern and
 * overwrite pixels.
 */
#include "support/detailed_picture.h"

namespace lumora::testing {

imaging::RgbaImage detailed_picture(std::uint32_t width, std::uint32_t height, std::uint32_t variant) {
  imaging::RgbaImage picture(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Light and lighter blocks on a 32 x 32 grid, laid out by the variant,
      // under a fine grain.
      std::uint32_t block = (x * 32 / width) * 32 + y * 32 / height + variant * 1024;
      // Unsigned multiplication wraps, which mixes the cell number; bit 13 then picks the base.
      block = (block ^ (block >> 3)) * 2654435761u;
      const int base = (block >> 13) & 1 ? 212 : 150;
      // Grain runs from 0 to 24, so channels peak at 212 + 24 = 236 and the casts lose nothing.
      const int grain = static_cast<int>((x * 7 + y * 3 + variant * 11) % 25);
      picture.set(x, y,
                  {static_cast<std::uint8_t>(base + grain), static_cast<std::uint8_t>(base + (grain * 3) % 25),
                   static_cast<std::uint8_t>(base + 5 + grain / 2), 255});
    }
  }
  return picture;
}

imaging::RgbaImage detailed_picture_on_transparent_ground(std::uint32_t width, std::uint32_t height,
                                                           std::uint32_t frame) {
  imaging::RgbaImage picture = detailed_picture(width, height, 1);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Width 100 with frame 10 keeps x from 10 to 89. A frame wider than the picture clears it
      // all.
      if (x < frame || y < frame || x >= width - frame || y >= height - frame) picture.set(x, y, {0, 0, 0, 0});
    }
  }
  return picture;
}

imaging::RgbaImage tinted_detailed_picture(std::uint32_t width, std::uint32_t height, std::uint32_t variant,
                                           bool red) {
  imaging::RgbaImage picture = detailed_picture(width, height, variant);
  for (std::uint32_t y = 0; y < picture.height(); ++y) {
    for (std::uint32_t x = 0; x < picture.width(); ++x) {
      imaging::Rgba pixel = picture.at(x, y);
      (red ? pixel.b : pixel.r) = 0;
      (red ? pixel.r : pixel.b) = static_cast<std::uint8_t>(128 + pixel.r / 2);
      picture.set(x, y, pixel);
    }
  }
  return picture;
}

bool reads_more_red_than_blue(const imaging::RgbaImage& picture) {
  std::uint64_t reds = 0;
  std::uint64_t blues = 0;
  for (std::uint32_t y = 0; y < picture.height(); y += 7) {
    for (std::uint32_t x = 0; x < picture.width(); x += 7) {
      reds += picture.at(x, y).r;
      blues += picture.at(x, y).b;
    }
  }
  // A tie, including an empty picture, reads as not red.
  return reds > blues;
}

}  // namespace lumora::testing
