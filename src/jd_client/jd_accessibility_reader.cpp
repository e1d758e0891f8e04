/*
 * Runs an external reader program under a time limit and turns the way it ended into an
 * AccessibilityRun. run_accessibility_command locates the program, starts it with standard output
 * captured and standard error sent to a temporary file, drains the output, waits for the exit and
 * only then reads the file back. Of the two readers behind the interface, one builds a command for
 * each process id and runs it this way, the other fails each read with a fixed text.
 */
#include "jd_client/jd_accessibility_reader.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/service_config.h"
#include "platform/child_process.h"

namespace lumora::jd_client {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kDefaultTimeLimit{60'000};
constexpr std::string_view kUnavailableText = "UI Automation is not available on this desktop";

// A private file for the reader's standard error, removed when dropped.
class ErrorFile {
 public:
  ErrorFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumora-accessibility-XXXXXX").string();
    // mkstemp creates the file and writes the chosen name over the X's in pattern. On failure
    // path_ stays empty, which run_accessibility_command checks and the destructor takes as
    // nothing to remove.
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) {
      ::close(fd);
      path_ = pattern;
    }
  }
  ~ErrorFile() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  ErrorFile(const ErrorFile&) = delete;
  ErrorFile& operator=(const ErrorFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

 private:
  std::filesystem::path path_;
};

std::string limit_text(milliseconds limit) {
  // Whole seconds are shown as seconds: 60000 ms gives "60 s", 1500 ms gives "1500 ms".
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

std::uint32_t exit_code_of(int status) {
  // A wait status has to be decoded first: exit(2) gives 2, death by signal 9 gives 137. A status
  // that is neither gives 1, so it still counts as a failure.
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 1;
}

class CommandAccessibilityReader final : public AccessibilityReader {
 public:
  CommandAccessibilityReader(std::function<AccessibilityCommand(std::uint32_t)> command_for, milliseconds limit)
      : command_for_(std::move(command_for)), limit_(limit) {}

  // The command is built anew for each read because it depends on the process id. command_for_
  // must hold a callable; an empty std::function would throw here.
  Result<AccessibilityRun> read(std::uint32_t process_id) override {
    return run_accessibility_command(command_for_(process_id), limit_);
  }

 private:
  std::function<AccessibilityCommand(std::uint32_t)> command_for_;
  milliseconds limit_;
};

class UnavailableAccessibilityReader final : public AccessibilityReader {
 public:
  Result<AccessibilityRun> read(std::uint32_t) override { return fail(std::string(kUnavailableText)); }
};

}  // namespace

Result<AccessibilityRun> run_accessibility_command(const AccessibilityCommand& command, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  const std::string program = LUMORA_TRY(platform::locate_program(command.program));
  ErrorFile errors;
  if (errors.path().empty()) return fail("cannot create a file for the reader's errors");

  platform::ChildLaunch launch;
  launch.program_path = program;
  launch.arguments.push_back(command.program);
  launch.arguments.insert(launch.arguments.end(), command.arguments.begin(), command.arguments.end());
  launch.output_log = errors.path();
  launch.capture_output = true;
  // Whatever the reader starts goes with it when it is killed.
  launch.own_process_group = true;
  platform::ChildProcess child = LUMORA_TRY(platform::ChildProcess::start(launch));

  const auto timed_out = [&] {
    child.terminate(milliseconds(0));
    return fail("UI Automation did not finish within " + limit_text(limit));
  };
  // The output is drained before the wait for the exit: a program that fills its pipe blocks until
  // someone reads, so waiting first could use up the limit.
  std::optional<std::string> output = child.read_output(limit);
  if (!output) return timed_out();
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
  // The exit gets only what the earlier steps left: about 2 s when 58 s of a 60 s limit are gone,
  // and zero once the deadline has passed.
  if (!child.wait_exit(std::max(left, milliseconds(0)))) return timed_out();
  child.terminate(milliseconds(0));
  return AccessibilityRun{.exit_code = exit_code_of(child.exit_status().value_or(0)),
                          .standard_output = std::move(*output),
                          .standard_error = errors.text()};
}

std::unique_ptr<AccessibilityReader> command_accessibility_reader(
    std::function<AccessibilityCommand(std::uint32_t)> command_for, milliseconds limit) {
  return std::make_unique<CommandAccessibilityReader>(std::move(command_for), limit);
}

std::unique_ptr<AccessibilityReader> system_accessibility_reader() {
  return std::make_unique<UnavailableAccessibilityReader>();
}

milliseconds accessibility_time_limit() {
  const milliseconds configured = service_config().millis("jd.accessibility_limit_ms", kDefaultTimeLimit);
  return configured.count() > 0 ? configured : kDefaultTimeLimit;
}

}  // namespace lumora::jd_client
