/*
 * Takes the extension off the path, drops its dot and lowers its case, so "A.JPG" becomes "jpg"
 * and gives "image/jpeg"; the file is never opened.
 */
#include "imaging/image_mime_type.h"

#include <string>

#include "common/text.h"

namespace lumora::imaging {

std::string_view image_mime_type(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  extension = ascii_lower(extension);
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  return "image/png";
}

}  // namespace lumora::imaging
