// Pictures for the image tests, made in memory: PNG and JPEG bytes of an
// RGBA image (JPEG optionally with an EXIF orientation), a PNG whose header
// declares any size, and the generated product photo of the end-to-end runs.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/rgba_image.h"
#include "support/oriented_jpeg.h"
#include "support/png_bytes.h"

namespace lumora::imaging::testing {

std::string png_of(const RgbaImage& image);
using lumora::testing::jpeg_with_orientation;
// A valid PNG signature and IHDR for width x height RGBA, then a tiny IDAT
// and IEND: a decoder that trusts the header would allocate for the size.
inline std::string png_declaring(std::uint32_t width, std::uint32_t height) {
  return lumora::testing::png_declaring(width, height, 8, 6);  // 8-bit RGBA
}

// A dark bottle standing on a light table in a light room, upright.
RgbaImage bottle_on_table(std::uint32_t width, std::uint32_t height);

// The image turned a quarter clockwise: what EXIF orientation 6 asks a
// viewer to do with the stored pixels.
RgbaImage turned_clockwise(const RgbaImage& image);
// The inverse: the pixels a camera stores for an upright scene when it
// writes orientation 6.
RgbaImage turned_counter_clockwise(const RgbaImage& image);

}  // namespace lumora::imaging::testing
