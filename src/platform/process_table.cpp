/*
 * Reads the numbered folders of a proc tree into process entries and picks out those whose program
 * has a given base name. Lookup by name filters the full sorted listing, so its result keeps the
 * id order. Read failures are not reported: an unreadable root gives an empty list, and an error
 * midway ends the walk with the entries gathered so far.
 */
#include "platform/process_table.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

#include "common/text.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

// The whole name must be a positive number that fits an int: "123" gives 123, while "12a", "self"
// and "0" give nothing.
std::optional<int> process_id_of(const std::string& name) {
  int pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<std::string> read_executable_link(const fs::path& folder) {
  std::error_code error;
  fs::path target = fs::read_symlink(folder / "exe", error);
  if (error) return std::nullopt;
  std::string text = target.string();
  // A program replaced or removed while it runs keeps its old path.
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

// Arguments in cmdline are separated by NUL, so reading stops at the first one; a file that cannot
// be opened gives an empty string.
std::string read_first_argument(const fs::path& folder) {
  std::ifstream in(folder / "cmdline", std::ios::binary);
  std::string argument;
  std::getline(in, argument, '\0');
  return argument;
}

}  // namespace

std::vector<ProcessEntry> list_processes(const fs::path& proc_root) {
  std::vector<ProcessEntry> processes;
  std::error_code error;
  for (fs::directory_iterator it(proc_root, error), end; !error && it != end; it.increment(error)) {
    auto pid = process_id_of(it->path().filename().string());
    if (!pid) continue;
    ProcessEntry entry{.pid = *pid,
                       .executable_path = read_executable_link(it->path()),
                       .first_argument = read_first_argument(it->path())};
    // A process that ended while it was read has neither left.
    if (!entry.executable_path && entry.first_argument.empty() && !fs::exists(it->path())) continue;
    processes.push_back(std::move(entry));
  }
  std::ranges::sort(processes, {}, &ProcessEntry::pid);
  return processes;
}

// The result points into `path` and must not outlive it; "/usr/bin/" gives an empty name.
std::string_view program_base_name(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool process_is_named(const ProcessEntry& process, std::string_view executable_name) {
  const std::string wanted = ascii_lower(executable_name);
  if (process.executable_path && ascii_lower(program_base_name(*process.executable_path)) == wanted) return true;
  // Reached also when the link names a different program, so either name is enough for a match.
  return !process.first_argument.empty() && ascii_lower(program_base_name(process.first_argument)) == wanted;
}

std::vector<ProcessEntry> find_processes_named(std::string_view executable_name, const fs::path& proc_root) {
  std::vector<ProcessEntry> named;
  for (ProcessEntry& process : list_processes(proc_root)) {
    // The test comes before the move, which empties the entry in the temporary list.
    if (process_is_named(process, executable_name)) named.push_back(std::move(process));
  }
  return named;
}

}  // namespace lumora::platform
