// Small pixel routines that compositing and typesetting share: the two-valued
// alpha mask, the box of visible pixels, colour sampling near a point, mean
// colours and brightness of an area, drawing one RGBA image over another, a
// soft elliptical shadow stamp, one-pixel lines and the double-headed
// measurement arrow. All are pure except the drawing routines, which change
// only the image they are given; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

// The error when a layer has no pixel with alpha above 15.
inline constexpr char kNoProductBoundary[] = "本地商品分割没有可用主体边界";

struct PixelBox {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Integer brightness (299 R + 587 G + 114 B) / 1000.
std::uint32_t luma(Rgb colour);

// A width x height grey image: 255 where the image's alpha is at least 128,
// else 0. The image is at least that large.
GreyImage alpha_mask_bits(std::uint32_t width, std::uint32_t height, const RgbaImage& image);

// The smallest rectangle holding every pixel with alpha above 15; on failure
// kNoProductBoundary.
Result<PixelBox> alpha_bounding_box(const RgbaImage& image);

// The colour of the nearest pixel with alpha at least 240 within 7 rows and
// columns of (x, y), clipped to the image; the first of equally near pixels
// (scanning rows from the top, each from the left) wins. Nothing when there
// is none or the window lies beyond the image.
std::optional<Rgb> nearest_opaque_colour(const RgbaImage& image, std::uint32_t x, std::uint32_t y);

// Mean brightness of row min(y, height - 1) over columns x0 up to but not
// including min(x1, width); 0 for an empty span.
double row_mean_luma(const RgbaImage& image, std::uint32_t x0, std::uint32_t x1, std::uint32_t y);

// Mean colour (remainders dropped) of columns x0 .. min(x1, width) - 1 and
// rows y0 .. min(y1, height) - 1; grey (128, 128, 128) when that is empty.
Rgb rect_mean_colour(const RgbaImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                     std::uint32_t y1);

// Draws the source over the destination with its top-left corner at (x, y);
// source pixels falling outside the destination are skipped. A partly
// transparent source pixel mixes the colours and leaves the destination
// opaque.
void overlay_rgba(RgbaImage& destination, const RgbaImage& source, std::uint32_t x, std::uint32_t y);

// Stamps a soft-edged filled ellipse: opacity sqrt(1 - f) x peak at the
// normalised distance f, written (not blended) only where it is above the
// pixel's current alpha. A negative peak stamps nothing.
void stamp_soft_ellipse(RgbaImage& image, Rgb colour, std::int64_t centre_x, std::int64_t centre_y,
                        std::int64_t radius_x, std::int64_t radius_y, std::int8_t peak);

// Mean luminance (0.2126 R + 0.7152 G + 0.0722 B) of a grid of about 8 rows
// and 12 columns of samples in the rectangle, clipped to the image; 128 when
// it holds no pixel.
float sampled_mean_luminance(const RgbaImage& image, std::int32_t left, std::int32_t top, std::uint32_t width,
                             std::uint32_t height);

// Sets every pixel of the one-pixel line from start to end, both ends
// included, to the colour; coordinates are truncated toward zero and pixels
// outside the image are skipped.
void draw_line(RgbaImage& image, float x1, float y1, float x2, float y2, Rgba colour);

// A one-pixel line with an arrowhead at each end, heads pointing outwards
// when (x1, y1) is the left or upper end.
void draw_double_arrow(RgbaImage& image, float x1, float y1, float x2, float y2, Rgba colour);

}  // namespace lumora::imaging
