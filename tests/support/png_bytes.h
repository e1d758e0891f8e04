#pragma once

// PNG files written byte by byte, for tests of what a decoder does before it
// trusts a header.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora::testing {

// One PNG chunk: length, type, data and the CRC over type and data.
std::string png_chunk(std::string_view type, std::string_view data);

// A PNG that declares width x height in its header and carries a tiny IDAT:
// a decoder that trusted the header would allocate for the whole picture
// (8-bit RGB unless another bit depth and colour type are given).
std::string png_declaring(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth = 8,
                          std::uint8_t colour_type = 2);

}  // namespace lumora::testing
