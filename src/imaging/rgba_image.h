// In-memory 8-bit pictures of the image steps: RgbaImage holds R, G, B and
// alpha bytes per pixel, GreyImage one byte per pixel; rows top to bottom,
// each row left to right, no padding. Plain values: copies are deep, and one
// image is not shared between threads while it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora::imaging {

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

class RgbaImage {
 public:
  RgbaImage() = default;
  // A fully transparent image (every byte 0).
  RgbaImage(std::uint32_t width, std::uint32_t height);
  RgbaImage(std::uint32_t width, std::uint32_t height, Rgba fill);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }

  // The caller keeps x < width() and y < height().
  Rgba at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &bytes_[offset(x, y)];
    return {p[0], p[1], p[2], p[3]};
  }
  void set(std::uint32_t x, std::uint32_t y, Rgba colour) {
    std::uint8_t* p = &bytes_[offset(x, y)];
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    p[3] = colour.a;
  }
  std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) { return &bytes_[offset(x, y)]; }
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const { return &bytes_[offset(x, y)]; }

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // The part of the image inside the rectangle, clipped to the image.
  RgbaImage crop(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) const;

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;

 private:
  std::size_t offset(std::uint32_t x, std::uint32_t y) const {
    return (static_cast<std::size_t>(y) * width_ + x) * 4;
  }
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> bytes_;
};

class GreyImage {
 public:
  GreyImage() = default;
  GreyImage(std::uint32_t width, std::uint32_t height, std::uint8_t fill = 0);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return bytes_[offset(x, y)]; }
  void set(std::uint32_t x, std::uint32_t y, std::uint8_t value) { bytes_[offset(x, y)] = value; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // The part of the image inside the rectangle, clipped to the image.
  GreyImage crop(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) const;

  friend bool operator==(const GreyImage&, const GreyImage&) = default;

 private:
  std::size_t offset(std::uint32_t x, std::uint32_t y) const { return static_cast<std::size_t>(y) * width_ + x; }
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace lumora::imaging
