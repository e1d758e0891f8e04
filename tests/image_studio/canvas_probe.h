// Reading drawn layouts back out of a canvas: the test fonts draw every
// glyph as a solid box, so a run of one exact colour along a row shows where
// a text starts and how wide it is.
#pragma once

#include <cstdint>

#include "imaging/pixel_routines.h"
#include "imaging/rgba_image.h"

namespace lumora::image_studio::testing {

inline imaging::Rgba opaque(imaging::Rgb colour) { return {colour.r, colour.g, colour.b, 255}; }

// One past the last column of row y, from x on, that holds the colour
// without a break.
inline std::uint32_t run_end(const imaging::RgbaImage& image, std::uint32_t x, std::uint32_t y,
                             imaging::Rgba colour) {
  while (x < image.width() && image.at(x, y) == colour) ++x;
  return x;
}

}  // namespace lumora::image_studio::testing
