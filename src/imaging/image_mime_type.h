// The MIME type an image file is sent under, by its name's extension.
//
// Thread-safety: a pure function; may be called from any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace lumora::imaging {

// By the file name's extension, ignoring ASCII case: "jpg"/"jpeg" give
// "image/jpeg", "webp" gives "image/webp", anything else "image/png".
std::string_view image_mime_type(const std::filesystem::path& file);

}  // namespace lumora::imaging
