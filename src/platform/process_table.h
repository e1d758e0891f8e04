// The processes of this computer as /proc lists them: each with its id and,
// when this user may read it, the path of its program. A process is known
// by the base name of its program link or of its first argument; the
// kernel's short name (`comm`) is never used, since it is cut at 15 bytes
// and "JMWorkStation.exe" would not fit.
//
// Thread-safety: no state; callable from any thread. The listing is a
// snapshot: processes may start or end while it is read, and one that ends
// midway is left out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::platform {

struct ProcessEntry {
  int pid = 0;
  // Target of the program link; none when it cannot be read (another
  // user's process, a kernel thread).
  std::optional<std::string> executable_path;
  // The first argument as the process gave it; may be empty.
  std::string first_argument;
};

// Every process under `proc_root`, in ascending id order.
std::vector<ProcessEntry> list_processes(const std::filesystem::path& proc_root = "/proc");

// The last component of a program path; both '/' and '\' separate (a
// Windows program run under a compatibility layer reports its own path).
std::string_view program_base_name(std::string_view path);

// True when the base name of the program link or of the first argument
// equals `executable_name`, ASCII letters compared without regard to case.
bool process_is_named(const ProcessEntry& process, std::string_view executable_name);

// The processes named `executable_name`, in ascending id order.
std::vector<ProcessEntry> find_processes_named(std::string_view executable_name,
                                               const std::filesystem::path& proc_root = "/proc");

}  // namespace lumora::platform
