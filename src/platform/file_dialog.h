// The file dialog of the desktop: `zenity --file-selection` (with `--save
// --confirm-overwrite` for a save dialog), started with an argument vector
// (never a shell). Blocks the calling worker until the user
// answers or the answer limit passes (a forgotten dialog is then closed);
// never call it from a thread that delivers events.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumora::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png"
};

// Open picks existing files; save asks for one path to write, and the
// dialog itself asks before an existing file is replaced.
enum class FileDialogMode { kOpen, kSave };

struct FileDialogOptions {
  std::string title;
  bool multiple = false;  // open only
  std::vector<FileFilter> filters;
  FileDialogMode mode = FileDialogMode::kOpen;
  // The file name (or path) a save dialog starts with; empty: none. A bare
  // name starts in the user's pictures folder (`xdg-user-dir PICTURES`),
  // else downloads, else the home folder.
  std::string default_path{};
  // How long the user may take; unset: the service setting
  // "file_dialog.answer_limit_ms" (10 minutes by default).
  std::optional<std::chrono::milliseconds> answer_limit{};
  // Closes the dialog when stop is requested (the program is closing).
  std::stop_token stop{};
};

// The chosen paths (one unless `multiple`; a save dialog gives one); empty
// when the user cancelled.
// Fails without a display, when the dialog program cannot run, or when the
// user has not answered within the answer limit or stop was requested (the
// dialog is closed).
Result<std::vector<std::string>> pick_files(const FileDialogOptions& options,
                                            const std::string& program = "zenity");

}  // namespace lumora::platform
