/*
 * Allocates the pixel buffers of the colour and grey images and copies rectangles out of them.
 * Both crops first clip each axis on its own, then copy row by row, since source and result have
 * different row lengths.
 */
#include "imaging/rgba_image.h"

#include <algorithm>
#include <cstring>

namespace lumora::imaging {
namespace {

struct Span {
  std::uint32_t start;
  std::uint32_t length;
};

// Subtracting after the clamp avoids computing start + length, which could overflow. With limit
// 10, start 8 and length 5 give {8, 2}; start 12 gives {10, 0}, an empty span.
Span clip(std::uint32_t start, std::uint32_t length, std::uint32_t limit) {
  const std::uint32_t from = std::min(start, limit);
  const std::uint32_t room = limit - from;
  return {from, std::min(length, room)};
}

}  // namespace

// The cast widens the product to size_t before multiplying, so it is not computed in 32 bits.
RgbaImage::RgbaImage(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), bytes_(static_cast<std::size_t>(width) * height * 4, 0) {}

RgbaImage::RgbaImage(std::uint32_t width, std::uint32_t height, Rgba fill) : RgbaImage(width, height) {
  for (std::size_t i = 0; i < bytes_.size(); i += 4) {
    bytes_[i] = fill.r;
    bytes_[i + 1] = fill.g;
    bytes_[i + 2] = fill.b;
    bytes_[i + 3] = fill.a;
  }
}

RgbaImage RgbaImage::crop(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) const {
  const Span columns = clip(x, width, width_);
  const Span rows = clip(y, height, height_);
  RgbaImage out(columns.length, rows.length);
  // Without this return, a rectangle of no width but some rows would take the address of a pixel
  // in an empty buffer.
  if (out.empty()) return out;
  for (std::uint32_t row = 0; row < rows.length; ++row) {
    std::memcpy(out.pixel(0, row), pixel(columns.start, rows.start + row),
                static_cast<std::size_t>(columns.length) * 4);
  }
  return out;
}

GreyImage::GreyImage(std::uint32_t width, std::uint32_t height, std::uint8_t fill)
    : width_(width), height_(height), bytes_(static_cast<std::size_t>(width) * height, fill) {}

GreyImage GreyImage::crop(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) const {
  const Span columns = clip(x, width, width_);
  const Span rows = clip(y, height, height_);
  GreyImage out(columns.length, rows.length);
  // Only the width needs testing here: with no rows the loop does not run.
  if (columns.length == 0) return out;
  for (std::uint32_t row = 0; row < rows.length; ++row) {
    std::memcpy(&out.bytes()[static_cast<std::size_t>(row) * columns.length],
                &bytes_[offset(columns.start, rows.start + row)], columns.length);
  }
  return out;
}

}  // namespace lumora::imaging
