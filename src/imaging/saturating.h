#pragma once

// Pixel coordinates and sizes are unsigned: these stop at 0 and at the
// largest value instead of wrapping around.

#include <cstdint>

namespace lumora::imaging {

inline std::uint32_t sub_sat(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

inline std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

}  // namespace lumora::imaging
