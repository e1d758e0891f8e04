// Start with the desktop session: one autostart entry that starts this
// program with "--background" after the user logs in.
//
// On Linux the entry is a freedesktop autostart file,
// <autostart_dir>/RivedIzoduredu.desktop, whose Exec line holds the autostart
// command: the running program's full path in double quotes, one blank and
// "--background". The command is stored with the desktop-entry quoting and
// escaping rules and read back unescaped, so what read() returns is exactly
// the text write() was asked to store. An entry that the session would skip
// (Hidden=true, X-GNOME-Autostart-enabled=false) counts as no entry.
//
// Errors carry the errno value in decimal after ": ", or 0 for an entry
// without a command; callers put their own prefix in front when they need
// one.
//
// Thread-safety: a store may be used from any thread; two writers of the
// same entry each write a complete file and the last rename wins.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::platform {

// The name of the entry, as the session lists it.
inline constexpr std::string_view kAutostartValueName = "RivedIzoduredu";
inline constexpr std::string_view kBackgroundArgument = "--background";

inline constexpr std::string_view kAutostartFolderUnreadable = "无法读取桌面会话自启动项";
inline constexpr std::string_view kAutostartCommandUnreadable = "无法读取开机启动命令";
inline constexpr std::string_view kAutostartFolderNotCreated = "无法建立桌面会话自启动目录";
inline constexpr std::string_view kAutostartCommandNotSaved = "无法保存开机启动命令";
inline constexpr std::string_view kAutostartNotRemoved = "无法关闭开机启动";

// Returns the autostart command for `executable`: "\"<path>\" --background".
std::string autostart_command_for(const std::filesystem::path& executable);

// Returns the full path of the running program (/proc/self/exe); a program
// file replaced while running is named by its path, not "... (deleted)".
// On failure the system's error text.
Result<std::filesystem::path> current_executable_path();

// Where the autostart command is kept.
class AutostartStore {
 public:
  virtual ~AutostartStore() = default;

  // Returns the stored command, or nothing when there is no entry. An entry
  // whose command is missing or empty fails with
  // kAutostartCommandUnreadable + ": 0".
  virtual Result<std::optional<std::string>> read() = 0;

  // True when an entry exists in any form, even one read() cannot use.
  virtual bool exists() = 0;

  // Stores an entry whose command is autostart_command_for(executable),
  // replacing any entry there was.
  virtual Status write(const std::filesystem::path& executable) = 0;

  // Removes the entry; success when there was none.
  virtual Status remove() = 0;
};

// The freedesktop autostart file in one folder.
class DesktopEntryAutostart final : public AutostartStore {
 public:
  explicit DesktopEntryAutostart(std::filesystem::path autostart_dir);

  Result<std::optional<std::string>> read() override;
  bool exists() override;
  Status write(const std::filesystem::path& executable) override;
  Status remove() override;

  // <autostart_dir>/RivedIzoduredu.desktop
  const std::filesystem::path& entry_path() const { return entry_path_; }

 private:
  std::filesystem::path autostart_dir_;
  std::filesystem::path entry_path_;
};

// An entry held in memory, for tests. `set_stored` plants any command (an
// empty one reads as the entry without a command); `fail_reads` makes read()
// fail as an unreadable entry would.
class MemoryAutostart final : public AutostartStore {
 public:
  Result<std::optional<std::string>> read() override;
  bool exists() override;
  Status write(const std::filesystem::path& executable) override;
  Status remove() override;

  void set_stored(std::optional<std::string> command);
  void fail_reads(bool failing);
  std::optional<std::string> stored() const;
  int writes() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> stored_;
  bool fail_reads_ = false;
  int writes_ = 0;
};

// The desktop-entry form of the autostart command of `executable`, as the
// Exec value is written in the file (quoting, "%%" and string escapes).
std::string desktop_exec_value(const std::filesystem::path& executable);

// The command an Exec value starts, with the escapes undone: the inverse of
// desktop_exec_value for every path.
std::string unescape_desktop_exec(std::string_view exec_value);

}  // namespace lumora::platform
