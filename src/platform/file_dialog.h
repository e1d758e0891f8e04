// The file dialog of the desktop: `zenity --file-selection`, started with an
// argument vector (never a shell). Blocks the calling worker until the user
// answers; never call it from a thread that delivers events.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumora::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png"
};

struct FileDialogOptions {
  std::string title;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

// The chosen paths (one unless `multiple`); empty when the user cancelled.
// Fails without a display, or when the dialog program cannot run.
Result<std::vector<std::string>> pick_files(const FileDialogOptions& options,
                                            const std::string& program = "zenity");

}  // namespace lumora::platform
