// The little of the desktop that finding, showing and starting another
// vendor's desktop program needs: the running processes with their program
// names, the top-level windows with their owners, titles, classes, boxes
// and visibility, bringing a window to the front, and starting a program
// from its path without waiting for it.
//
// The form for this computer (linux_desktop_system) lists processes from
// /proc. Its desktop has no such windows: it lists none, shows none and
// closes none. It keeps no list of installed programs, sees only absolute
// paths of regular files, starts no program from a path (the programs
// looked for are Windows programs) and ends no other program's process, so
// it never reports a start or an end that did not happen. Tests give a
// scripted form of their own.
//
// Thread-safety: the Linux form has no state of its own and may be called
// from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumora::platform {

struct DesktopProcess {
  std::uint32_t pid = 0;
  std::string executable_name;  // the program's file name, without folder
  // Where the program file is; none when it cannot be read.
  std::optional<std::string> executable_path{};
};

struct WindowBox {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct DesktopWindow {
  std::uint64_t handle = 0;
  std::uint32_t owner_pid = 0;
  std::string title;
  std::string class_name;
  std::optional<WindowBox> box;  // none when it cannot be read
  bool visible = false;
};

class DesktopSystem {
 public:
  virtual ~DesktopSystem() = default;

  // The running processes in the system's order; an empty list when they
  // cannot be listed.
  virtual std::vector<DesktopProcess> processes() = 0;
  // The top-level windows in the system's order.
  virtual std::vector<DesktopWindow> top_level_windows() = 0;
  // Restores a minimised window and shows it; false when it could not.
  virtual bool restore_window(std::uint64_t handle) = 0;
  // Brings the window to the foreground; false when it could not.
  virtual bool focus_window(std::uint64_t handle) = 0;
  // The value of an environment variable; none when it is not set.
  virtual std::optional<std::string> environment(const std::string& name) = 0;
  // True when the path names an existing regular file.
  virtual bool is_regular_file(const std::filesystem::path& path) = 0;
  // Starts the program without arguments, its own folder as working
  // directory, and does not wait for it; the new process id, or the
  // system's error text.
  virtual Result<std::uint32_t> start_program(const std::filesystem::path& path) = 0;
  // The same with `arguments` after the program's name, each reaching the
  // program as one argument.
  virtual Result<std::uint32_t> start_program_with_arguments(const std::filesystem::path& path,
                                                            const std::vector<std::string>& arguments) = 0;
  // Asks the window to close (the request its close box sends) without
  // waiting for it; false when the request could not be posted.
  virtual bool post_close_request(std::uint64_t handle) = 0;
  // Ends the process at once with `exit_code`; false when it could not be
  // opened for that or did not accept it.
  virtual bool terminate_process(std::uint32_t pid, std::uint32_t exit_code) = 0;
  // The icon texts ("DisplayIcon") the system's list of installed programs
  // holds for the program of that display name, in the order they are
  // looked up; empty when it keeps no such list.
  virtual std::vector<std::string> installed_program_icons(const std::string& display_name) = 0;
};

// This computer's desktop, its processes read under `proc_root`.
std::unique_ptr<DesktopSystem> linux_desktop_system(std::filesystem::path proc_root = "/proc");

}  // namespace lumora::platform
