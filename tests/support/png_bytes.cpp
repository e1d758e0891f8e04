/*
 * Assembles a PNG in a string: the signature, then the IHDR, IDAT and IEND chunks, each wrapped
 * with its length and checksum. The checksums are computed over the real bytes, so a decoder that
 * verifies chunks still gets as far as the declared size.
 */
#include "support/png_bytes.h"

namespace lumora::testing {
namespace {

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void append_u32(std::string& out, std::uint32_t value) {
  // Most significant byte first, as PNG stores integers: 258 becomes 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

std::string png_chunk(std::string_view type, std::string_view data) {
  std::string chunk;
  append_u32(chunk, static_cast<std::uint32_t>(data.size()));
  // The checksum covers type and data but not the length, so these two are joined first.
  const std::string typed = std::string(type) + std::string(data);
  chunk += typed;
  append_u32(chunk, crc32(typed));
  return chunk;
}

std::string png_declaring(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                          std::uint8_t colour_type) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  append_u32(header, width);
  append_u32(header, height);
  header.push_back(static_cast<char>(bit_depth));
  header.push_back(static_cast<char>(colour_type));
  header += std::string("\x00\x00\x00", 3);  // deflate, adaptive filters, no interlace
  png += png_chunk("IHDR", header);
  // A zlib stream holding one empty stored block: a few bytes that claim to
  // be the whole picture.
  png += png_chunk("IDAT", std::string("\x78\x01\x01\x00\x00\xff\xff\x00\x00\x00\x01", 11));
  png += png_chunk("IEND", "");
  return png;
}

}  // namespace lumora::testing
