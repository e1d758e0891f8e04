// Handing a web address or a document to the desktop, which opens it in the
// user's browser or default viewer.
//
// A DesktopOpener starts the opener program and does not wait for it:
// success means only that the program started, never that anything was
// shown. The Linux opener runs `xdg-open` with an argument vector (no shell)
// in a detached grandchild: the intermediate child is reaped at once and
// the grandchild belongs to init, so no zombie is left and the viewer lives
// on after this process ends.
//
// Only two kinds of target are ever handed over, each through its own
// checking function: http(s) addresses, and absolute paths of existing
// regular files the program chose itself (the user manual). Anything else
// is refused before a process starts.
//
// Thread-safety: launch() and the checking functions may be called from any
// thread at the same time.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumora::platform {

inline constexpr std::string_view kNotAWebAddress = "只能打开 http 或 https 网址";
inline constexpr std::string_view kNotAnOpenableFile = "只能打开本机上已有的文件";
// The desktop's opener program is not installed, and the start of one that
// failed (followed by the cause).
inline constexpr std::string_view kOpenerMissing = "找不到用来打开网页和文件的系统程序 xdg-open，请安装 xdg-utils 后重试";
inline constexpr std::string_view kOpenerNotStarted = "无法启动打开网页和文件的系统程序：";

class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;

  // Starts the opener with `target` as its only argument and returns at
  // once. On failure the cause (kOpenerMissing, or kOpenerNotStarted and
  // the system's error text).
  // Callers go through open_web_address or open_local_file.
  virtual Status launch(std::string_view target) = 0;
};

// The desktop's own opener program.
class XdgOpener final : public DesktopOpener {
 public:
  // `program` is looked up in `search_path` (a PATH-style list; the
  // process's PATH when not given) unless it holds a '/'.
  explicit XdgOpener(std::string program = "xdg-open", std::optional<std::string> search_path = std::nullopt);

  Status launch(std::string_view target) override;

 private:
  std::string program_;
  std::optional<std::string> search_path_;
};

// Records what it was asked to open, for tests; fails every launch with
// `failure` when one is set.
class RecordingOpener final : public DesktopOpener {
 public:
  Status launch(std::string_view target) override;

  void fail_with(std::optional<std::string> failure);
  std::vector<std::string> launched() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> launched_;
  std::optional<std::string> failure_;
};

// True for an http:// or https:// address (scheme in any letter case) with
// a host and no blank or control character.
bool is_web_address(std::string_view address);

// Opens a web address; anything else is refused with kNotAWebAddress.
Status open_web_address(DesktopOpener& opener, std::string_view address);

// Opens a document by its path; a path that is not absolute or not an
// existing regular file is refused with kNotAnOpenableFile.
Status open_local_file(DesktopOpener& opener, const std::filesystem::path& file);

}  // namespace lumora::platform
