#include "context/window_icon.h"

#include <array>

namespace lumora::context {
namespace {

constexpr int kSize = 16;
constexpr int kSamples = 4;  // per axis, for soft edges

struct Rgb {
  int r, g, b;
};

constexpr Rgb kDiscColour{22, 42, 102};   // dark blue
constexpr Rgb kMarkColour{120, 160, 235};  // a lighter ring inside

// How much of the pixel (x, y) lies within the circle of `radius` around the
// icon's centre, in 1/16ths.
constexpr int coverage(int x, int y, int radius_times_8) {
  int inside = 0;
  for (int sy = 0; sy < kSamples; ++sy) {
    for (int sx = 0; sx < kSamples; ++sx) {
      // Sample positions and the centre in units of 1/8 pixel.
      const int px = x * 8 + sx * 2 + 1 - kSize * 4;
      const int py = y * 8 + sy * 2 + 1 - kSize * 4;
      if (px * px + py * py <= radius_times_8 * radius_times_8) ++inside;
    }
  }
  return inside;
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> make_pixels() {
  std::array<std::uint8_t, kSize * kSize * 4> pixels{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int disc = coverage(x, y, 60);  // radius 7.5
      const int ring = coverage(x, y, 34) - coverage(x, y, 22);
      const int mark = ring < 0 ? 0 : ring;
      const auto mix = [&](int disc_channel, int mark_channel) {
        return static_cast<std::uint8_t>((disc_channel * (16 - mark) + mark_channel * mark) / 16);
      };
      auto* pixel = &pixels[static_cast<std::size_t>((y * kSize + x) * 4)];
      pixel[0] = mix(kDiscColour.r, kMarkColour.r);
      pixel[1] = mix(kDiscColour.g, kMarkColour.g);
      pixel[2] = mix(kDiscColour.b, kMarkColour.b);
      pixel[3] = static_cast<std::uint8_t>(disc * 255 / 16);
    }
  }
  return pixels;
}

constexpr auto kPixels = make_pixels();

}  // namespace

WindowIcon default_window_icon() { return WindowIcon{kPixels, kSize, kSize}; }

}  // namespace lumora::context
