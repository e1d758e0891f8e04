// The includes that cross folders of a source tree: every `#include "X/..."`
// in every .h and .cpp under a source root, where X is one of the root's own
// folders. Angle-bracket includes and quoted includes of anything else
// (system or third-party headers) are not folder includes.
//
// Thread-safety: none needed; each call reads the tree afresh.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumora::layout {

struct FolderInclude {
  std::string file;    // the including file as "src/stores/a.cpp" (root's name first)
  std::string header;  // as written: "sessions/b.h"
  std::string from;    // folder of the including file: "stores"
  std::string to;      // folder of the header: "sessions"
};

// The folders of a source root, sorted: each directory directly under it,
// and each .h or .cpp file directly under it (main.cpp stands for itself).
std::vector<std::string> top_folders(const std::filesystem::path& src_root);

// Every folder include under `src_root`, ordered by file then line.
std::vector<FolderInclude> read_folder_includes(const std::filesystem::path& src_root);

}  // namespace lumora::layout
