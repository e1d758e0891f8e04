#include "imaging/image_library.h"
#include "platform/durable_file.h"

// The PNG file writers sit outside the image steps module: they encode
// through it and write through the one durable writer, so a full disk or a
// kill leaves the previous file or none, never a cut picture under the
// final name.

namespace lumora::imaging {

Status write_png_file(const std::filesystem::path& file, const RgbaImage& image) {
  const std::string png = LUMORA_TRY(encode_png(image));
  return platform::replace_file_durably(file, png);
}

Status write_png_file(const std::filesystem::path& file, VipsImage* image) {
  const std::string png = LUMORA_TRY(encode_png(image));
  return platform::replace_file_durably(file, png);
}

}  // namespace lumora::imaging
