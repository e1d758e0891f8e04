/*
 * Reads command lines from /proc: the listing picks out the process directories and splits each
 * one's cmdline file at its NULs.
 */
#include "support/process_arguments.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace lumora::testing {

std::vector<std::string> process_arguments(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  // Splitting at NUL keeps spaces and line breaks inside an argument. A file that did not open
  // gives no arguments.
  for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(std::move(argument));
  return arguments;
}

std::vector<RunningProcess> running_processes() {
  std::vector<RunningProcess> processes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Process directories have purely numeric names; this skips entries such as /proc/meminfo.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    std::vector<std::string> arguments = process_arguments(pid);
    // A process can end between the listing and the read, which leaves nothing to report.
    if (!arguments.empty()) processes.push_back({.pid = pid, .arguments = std::move(arguments)});
  }
  return processes;
}

}  // namespace lumora::testing
