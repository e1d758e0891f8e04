// Files that are not whole pictures, as a seller may hand them to any step
// that reads a photo: each written under a picture's name, so only a look at
// the content can refuse it. Shared by the photo check's own table and the
// tables that drive every entry point.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumora::testing {

struct BadPhoto {
  std::string name;       // what the case is
  std::string file_name;  // the name it is written under
  // Texts one of which the refusal holds: a step may answer its own
  // refusal or the photo check's.
  std::vector<std::string> fragments;
  // Only meaningful behind an asset reference (a link in the asset folder
  // pointing out of it).
  bool reference_only = false;
};

// text, SVG, GIF, truncated PNG/JPEG/WebP, header only, a 30000 x 30000
// header, 60 MiB, a FIFO and a link out of the folder.
std::vector<BadPhoto> bad_photos();

// Writes the case into `folder` (for the link, its target goes into
// `outside`); answers the written path. Needs the image library started.
std::filesystem::path write_bad_photo(const BadPhoto& photo, const std::filesystem::path& folder,
                                      const std::filesystem::path& outside);

// A whole 64 x 48 photo ("png", "jpg" or "webp" bytes); another variant
// gives other pixels. Starts the image library.
std::string whole_photo(std::string_view format, std::uint32_t variant = 2);

}  // namespace lumora::testing
