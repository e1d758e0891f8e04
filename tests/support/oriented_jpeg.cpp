/*
 * Encodes an RGBA image as an in-memory JPEG without its alpha band, recording the orientation
 * only as metadata so the pixels stay unturned.
 */
#include "support/oriented_jpeg.h"

#include <vips/vips.h>

#include <memory>

#include "imaging/image_library.h"

namespace lumora::testing {

std::string jpeg_with_orientation(const imaging::RgbaImage& stored, int orientation) {
  imaging::VipsImagePtr vips = *imaging::vips_image_from(stored);
  VipsImage* rgb = nullptr;
  vips_extract_band(vips.get(), &rgb, 0, "n", 3, nullptr);
  imaging::VipsImagePtr owner(rgb);
  VipsImage* copy = nullptr;
  // libvips may share an operation's result through its cache, so the tag goes on a private copy.
  vips_copy(rgb, &copy, nullptr);
  imaging::VipsImagePtr tagged(copy);
  vips_image_set_int(tagged.get(), VIPS_META_ORIENTATION, orientation);
  void* bytes = nullptr;
  std::size_t size = 0;
  vips_jpegsave_buffer(tagged.get(), &bytes, &size, "Q", 95, nullptr);
  // Frees the libvips buffer after the return value has copied it.
  std::unique_ptr<void, imaging::GFree> freed(bytes);
  return std::string(static_cast<const char*>(bytes), size);
}

}  // namespace lumora::testing
