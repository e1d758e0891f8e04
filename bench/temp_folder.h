// A fresh folder under the system's temporary folder for one benchmark.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lumora::bench {

inline std::filesystem::path make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

}  // namespace lumora::bench
