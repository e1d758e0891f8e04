/*
 * Names one run of a process by boot id, process id and start time, joined with slashes, and tells
 * from such a name whether that run still lives. Process ids are reused, so the start time
 * separates two processes that had the same id. Naming and checking share one reader of
 * /proc/<pid>/stat. In a check, what cannot be read or parsed gives unknown; a missing process
 * gives ended.
 */
#include "platform/process_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "common/ids.h"
#include "common/text.h"

namespace lumora::platform {
namespace {

constexpr std::string_view kBootIdPath = "/proc/sys/kernel/random/boot_id";
// Fields of /proc/<pid>/stat counted from the state, the first one after the
// command name (which may itself hold spaces and parentheses).
constexpr std::size_t kStateField = 0;
// The start time is field 22 of the whole line and the state is field 3, hence 22 - 3 = 19.
constexpr std::size_t kStartTimeField = 19;

enum class StatRead : std::uint8_t { kRead, kMissing, kUnreadable };

struct ProcessStat {
  StatRead read = StatRead::kUnreadable;
  char state = '?';
  std::string start_ticks{};
};

std::optional<std::string> boot_id() {
  std::ifstream in{std::string(kBootIdPath)};
  std::string id;
  if (!std::getline(in, id)) return std::nullopt;
  id = std::string(trim(id));
  if (id.empty()) return std::nullopt;
  return id;
}

// Read with the system's calls, not a stream: a process reaped after its
// file was opened answers the read with ESRCH, which a stream buffer throws.
ProcessStat read_stat(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only these two errors show that the process is gone; another, such as running out of
  // descriptors, says nothing about it.
  if (fd < 0) return ProcessStat{.read = errno == ENOENT || errno == ESRCH ? StatRead::kMissing : StatRead::kUnreadable};
  std::string text;
  char chunk[1024];
  int error = 0;
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (error == ESRCH) return ProcessStat{.read = StatRead::kMissing};
  if (error != 0) return ProcessStat{};
  // The last parenthesis ends the name: in "7 (a) b) S 1" the rest is " S 1", so the state is
  // field 0.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return ProcessStat{};
  std::istringstream rest(text.substr(name_end + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(std::move(field));
  if (fields.size() <= kStartTimeField || fields[kStateField].size() != 1) return ProcessStat{};
  return ProcessStat{.read = StatRead::kRead, .state = fields[kStateField][0], .start_ticks = fields[kStartTimeField]};
}

std::optional<int> parse_pid(std::string_view text) {
  int pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole text must be one positive number: "", "12x", "0", "-5" and a value too large for int
  // are refused.
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::string run_name(int pid) {
  const std::optional<std::string> boot = boot_id();
  const ProcessStat stat = read_stat(pid);
  if (!boot || stat.read != StatRead::kRead) return {};
  return *boot + "/" + std::to_string(pid) + "/" + stat.start_ticks;
}

}  // namespace

std::string current_process_run() {
  static std::mutex mutex;
  static pid_t named_pid = 0;
  static std::string name;
  std::lock_guard guard(mutex);
  // A forked child inherits the parent's cache but is another run.
  if (named_pid != getpid()) {
    named_pid = getpid();
    name = run_name(named_pid);
    // The fallback is cached like a real name, so later calls in this process return the same one.
    if (name.empty()) name = new_row_id("run-");
  }
  return name;
}

std::string process_run_of(int pid) { return run_name(pid); }

ProcessRunState process_run_state(std::string_view run) {
  const std::size_t first = run.find('/');
  // "b/42/900" splits into boot "b", id 42 and start "900". Without a first slash, npos is passed
  // on, because npos + 1 would wrap to 0 and search from the beginning.
  const std::size_t second = first == std::string_view::npos ? first : run.find('/', first + 1);
  if (second == std::string_view::npos) return ProcessRunState::kUnknown;
  const std::string_view run_boot = run.substr(0, first);
  const std::optional<int> pid = parse_pid(run.substr(first + 1, second - first - 1));
  const std::string_view run_start = run.substr(second + 1);
  if (run_boot.empty() || !pid || run_start.empty()) return ProcessRunState::kUnknown;

  const std::optional<std::string> boot = boot_id();
  if (!boot) return ProcessRunState::kUnknown;
  // Start ticks count from boot, so they can only be compared within one boot; a run from another
  // boot has ended whatever now holds its id.
  if (*boot != run_boot) return ProcessRunState::kEnded;
  const ProcessStat stat = read_stat(*pid);
  switch (stat.read) {
    case StatRead::kMissing:
      return ProcessRunState::kEnded;
    case StatRead::kUnreadable:
      return ProcessRunState::kUnknown;
    case StatRead::kRead:
      break;
  }
  // Another process now holds the id, or the run is dead and only waits to
  // be reaped.
  if (stat.start_ticks != run_start || stat.state == 'Z' || stat.state == 'X') return ProcessRunState::kEnded;
  return ProcessRunState::kRunning;
}

}  // namespace lumora::platform
