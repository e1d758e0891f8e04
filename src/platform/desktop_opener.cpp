#include "platform/desktop_opener.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "common/system_error.h"

extern char** environ;

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's full path: as given when it names a folder, else the first
// executable match in the search path (an empty entry is the current folder).
Result<std::string> locate_program(const std::string& program, const std::optional<std::string>& search_path) {
  if (program.find('/') != std::string::npos) return program;
  std::string_view folders = search_path ? std::string_view(*search_path) : std::string_view();
  if (!search_path) {
    const char* from_environment = std::getenv("PATH");
    folders = from_environment != nullptr ? std::string_view(from_environment) : kDefaultSearchPath;
  }
  for (;;) {
    const auto colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return fail(program + ": " + errno_text(ENOENT));
}

// Writes the errno value to the report pipe and leaves; only calls that are
// safe between fork and exec.
[[noreturn]] void report_and_exit(int report_fd, int error, int code) {
  while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(code);
}

// Runs in the grandchild: a session of its own (signals sent to our group
// do not reach the viewer), default signal mask and SIGPIPE, stdin from
// /dev/null, and none of our descriptors beyond the standard three.
[[noreturn]] void exec_detached(const char* program_path, char* const argv[], int report_fd) {
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &default_action, nullptr);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd > 0) {
    ::dup2(null_fd, 0);
    ::close(null_fd);
  }
  // Every descriptor from 3 on closes at exec, the report pipe included,
  // which tells the parent the exec succeeded.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(program_path, argv, environ);
  report_and_exit(report_fd, errno, 127);
}

}  // namespace

XdgOpener::XdgOpener(std::string program, std::optional<std::string> search_path)
    : program_(std::move(program)), search_path_(std::move(search_path)) {}

Status XdgOpener::launch(std::string_view target) {
  const std::string program_path = LUMORA_TRY(locate_program(program_, search_path_));
  // Everything the children use is prepared here: between fork and exec
  // they only make system calls.
  std::string name = program_;
  std::string argument(target);
  char* argv[] = {name.data(), argument.data(), nullptr};

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(program_ + ": " + errno_text(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(program_ + ": " + errno_text(error));
  }
  if (child == 0) {
    ::close(report[0]);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(report[1], errno, 1);
    if (grandchild > 0) ::_exit(0);
    exec_detached(program_path.c_str(), argv, report[1]);
  }

  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without a word when the exec succeeded; otherwise it
  // carries the errno value of the step that failed.
  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) return fail(program_ + ": " + errno_text(child_error));
  return {};
}

Status RecordingOpener::launch(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  launched_.emplace_back(target);
  return {};
}

void RecordingOpener::fail_with(std::optional<std::string> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

std::vector<std::string> RecordingOpener::launched() const {
  std::lock_guard lock(mutex_);
  return launched_;
}

bool is_web_address(std::string_view address) {
  auto starts_with_folded = [&](std::string_view prefix) {
    if (address.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = address[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  std::string_view rest;
  if (starts_with_folded("https://")) rest = address.substr(8);
  else if (starts_with_folded("http://")) rest = address.substr(7);
  else return false;
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return false;
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

Status open_web_address(DesktopOpener& opener, std::string_view address) {
  if (!is_web_address(address)) return fail(std::string(kNotAWebAddress));
  return opener.launch(address);
}

Status open_local_file(DesktopOpener& opener, const fs::path& file) {
  std::error_code error;
  if (!file.is_absolute() || !fs::is_regular_file(file, error)) return fail(std::string(kNotAnOpenableFile));
  return opener.launch(file.string());
}

}  // namespace lumora::platform
