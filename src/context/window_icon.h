// The default window icon: a 16 x 16 circular emblem in dark blue, 8-bit
// RGBA, held in the program's constant data.
//
// Thread-safety: constant data.
#pragma once

#include <cstdint>
#include <span>

namespace lumora::context {

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Refers to the constant pixels; nothing is copied.
WindowIcon default_window_icon();

}  // namespace lumora::context
