/*
 * Flattens a picture onto white when some pixel is not fully opaque, and otherwise returns the
 * picture it was given. The decision takes two looks, at the alpha band and then at its values,
 * because a band can be present and still hold 255 throughout.
 */
#include "imaging/opaque_picture.h"

#include <utility>

#include "imaging/image_decoder.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

void lay_on_white(RgbaImage& image) {
  std::vector<std::uint8_t>& bytes = image.bytes();
  for (std::size_t at = 0; at + 3 < bytes.size(); at += 4) {
    const unsigned alpha = bytes[at + 3];
    if (alpha == 255) continue;
    for (std::size_t channel = at; channel < at + 3; ++channel) {
      // Adding 127 rounds to nearest: black at alpha 128 becomes (0 + 32385 + 127) / 255 = 127.
      bytes[channel] = static_cast<std::uint8_t>((bytes[channel] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
    bytes[at + 3] = 255;
  }
}

Result<VipsImagePtr> opaque_model_picture(VipsImagePtr picture) {
  // A JPEG, or a PNG without an alpha band, cannot show through: no copy.
  if (!image_has_alpha(picture.get())) return picture;
  RgbaImage pixels = LUMORA_TRY(rgba_from_vips(picture.get()));
  const std::vector<std::uint8_t>& bytes = pixels.bytes();
  bool opaque = true;
  for (std::size_t at = 3; at < bytes.size() && opaque; at += 4) opaque = bytes[at] == 255;
  if (opaque) return picture;
  picture.reset();
  lay_on_white(pixels);
  return vips_image_from(pixels);
}

Result<VipsImagePtr> decode_model_picture(std::string bytes) {
  return opaque_model_picture(LUMORA_TRY(decode_image_bytes(std::move(bytes))));
}

}  // namespace lumora::imaging
