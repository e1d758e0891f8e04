#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>

#include "common/system_error.h"

extern char** environ;

namespace lumora::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
// The lowest number our own copies of the child's descriptors get, so that
// placing the child's standard streams and passed descriptors (0 to 2 + n)
// never overwrites one of them.
constexpr int kFirstHighFd = 10;

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Closes a descriptor, keeping errno.
void close_quietly(int fd) {
  if (fd >= 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
}

// A close-on-exec copy numbered `lowest` or up; the original stays.
int copy_high(int fd, int lowest) { return fd < 0 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, lowest); }

// As copy_high, closing the original.
int move_high(int fd, int lowest) {
  const int moved = copy_high(fd, lowest);
  close_quietly(fd);
  return moved;
}

// Our descriptors for one start, all close-on-exec and numbered high; the
// destructor closes whatever is still held.
struct LaunchFds {
  int null = -1;
  int log = -1;  // may equal `null`
  int output_read = -1;
  int output_write = -1;
  int report_read = -1;
  int report_write = -1;
  std::vector<int> passed;

  LaunchFds() = default;
  LaunchFds(const LaunchFds&) = delete;
  LaunchFds& operator=(const LaunchFds&) = delete;
  ~LaunchFds() {
    close_child_side();
    close_quietly(output_read);
    close_quietly(report_read);
  }

  // Closes what only the child needs, once it has its copies.
  void close_child_side() {
    if (log != null) close_quietly(log);
    close_quietly(null);
    close_quietly(output_write);
    close_quietly(report_write);
    for (int fd : passed) close_quietly(fd);
    null = log = output_write = report_write = -1;
    passed.clear();
  }
};

Status open_launch_fds(const ChildLaunch& launch, LaunchFds& fds) {
  const int lowest = std::max(kFirstHighFd, 3 + static_cast<int>(launch.passed_fds.size()));
  fds.null = move_high(::open("/dev/null", O_RDWR | O_CLOEXEC), lowest);
  if (fds.null < 0) return fail(errno_text(errno));
  if (launch.output_log.empty()) {
    fds.log = fds.null;
  } else {
    fds.log = move_high(::open(launch.output_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600), lowest);
    if (fds.log < 0) return fail(errno_text(errno));
  }
  auto open_pipe = [&](int& read_end, int& write_end) -> Status {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(errno_text(errno));
    read_end = move_high(ends[0], lowest);
    write_end = move_high(ends[1], lowest);
    if (read_end < 0 || write_end < 0) return fail(errno_text(errno));
    return {};
  };
  if (launch.capture_output) LUMORA_TRY(open_pipe(fds.output_read, fds.output_write));
  LUMORA_TRY(open_pipe(fds.report_read, fds.report_write));
  for (int fd : launch.passed_fds) {
    const int copy = copy_high(fd, lowest);
    if (copy < 0) return fail(errno_text(errno));
    fds.passed.push_back(copy);
  }
  return {};
}

// Writes the errno value to the report pipe and leaves; only calls that are
// safe between fork and exec.
[[noreturn]] void report_and_exit(int report_fd, int error) {
  while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

void close_between(unsigned first, unsigned last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < 65536; ++fd) ::close(static_cast<int>(fd));
}

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] void exec_child(const ChildLaunch& launch, const LaunchFds& fds, pid_t parent, char* const* argv) {
  const int report = fds.report_write;
  if (launch.own_process_group) ::setpgid(0, 0);
  if (launch.die_with_parent_thread) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report, errno);
    if (::getppid() != parent) ::_exit(127);  // the parent is already gone
  }
  if (launch.detached) {
    // The intermediate child leaves at once; the grandchild is adopted by
    // init and leads a session of its own, so signals to our group and our
    // end do not reach it.
    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(report, errno);
    if (grandchild > 0) ::_exit(0);
    ::setsid();
  }
  for (int signal_number : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // dup2 onto another number gives a descriptor without close-on-exec; all
  // sources are numbered above every target, so none is overwritten.
  const int out = launch.capture_output ? fds.output_write : fds.log;
  if (::dup2(fds.null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(fds.log, 2) < 0) report_and_exit(report, errno);
  for (std::size_t i = 0; i < fds.passed.size(); ++i) {
    if (::dup2(fds.passed[i], 3 + static_cast<int>(i)) < 0) report_and_exit(report, errno);
  }
  // Everything else is closed, whether or not it was marked close-on-exec,
  // except the report pipe, which closes itself on a successful exec.
  close_between(3 + static_cast<unsigned>(fds.passed.size()), static_cast<unsigned>(report) - 1);
  close_between(static_cast<unsigned>(report) + 1, ~0U);
  ::execve(launch.program_path.c_str(), argv, environ);
  report_and_exit(report, errno);
}

void reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<std::string> locate_program(const std::string& program, const std::optional<std::string>& search_path) {
  if (program.find('/') != std::string::npos) return program;
  std::string_view folders = search_path ? std::string_view(*search_path) : std::string_view();
  if (!search_path) {
    const char* from_environment = std::getenv("PATH");
    folders = from_environment != nullptr ? std::string_view(from_environment) : kDefaultSearchPath;
  }
  for (;;) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return fail(program + ": " + errno_text(ENOENT));
}

Result<ChildProcess> ChildProcess::start(const ChildLaunch& launch) {
  if (launch.arguments.empty()) return fail(errno_text(EINVAL));
  // Everything the child uses is prepared here: between fork and exec it
  // only makes system calls.
  std::vector<std::string> arguments = launch.arguments;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  LaunchFds fds;
  LUMORA_TRY(open_launch_fds(launch, fds));

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(launch, fds, parent, argv.data());
  const int fork_error = errno;
  fds.close_child_side();
  if (pid < 0) return fail(errno_text(fork_error));
  // Also set from here, so the group exists even before the child runs.
  if (launch.own_process_group) ::setpgid(pid, pid);

  // The report pipe closes without a word when the exec succeeded;
  // otherwise it carries the errno value of the step that failed.
  int exec_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(fds.report_read, &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ChildProcess child(pid, std::exchange(fds.output_read, -1), launch.own_process_group);
  if (launch.detached) {
    int status = 0;
    reap(pid, status);  // the intermediate child, gone at once
    child.pid_ = 0;
    child.reaped_ = true;
  }
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    child.terminate(milliseconds(0));
    return fail(errno_text(exec_error));
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      output_fd_(std::exchange(other.output_fd_, -1)),
      group_(other.group_),
      reaped_(std::exchange(other.reaped_, true)),
      status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    terminate(milliseconds(0));
    close_output();
    pid_ = std::exchange(other.pid_, 0);
    output_fd_ = std::exchange(other.output_fd_, -1);
    group_ = other.group_;
    reaped_ = std::exchange(other.reaped_, true);
    status_ = other.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  terminate(milliseconds(0));
  close_output();
}

void ChildProcess::close_output() {
  close_quietly(output_fd_);
  output_fd_ = -1;
}

std::optional<std::string> ChildProcess::read_output(milliseconds limit) {
  std::string text;
  if (output_fd_ < 0) return text;
  const auto deadline = steady_clock::now() + limit;
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{.fd = output_fd_, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR) break;
  }
  close_output();
  return text;
}

bool ChildProcess::wait_exit(milliseconds limit) {
  if (reaped_) return true;
  const auto deadline = steady_clock::now() + limit;
  while (true) {
    siginfo_t info{};
    // WNOWAIT leaves the process a zombie, so its group id stays ours until
    // terminate() has swept the group.
    const int waited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (waited == 0 && info.si_pid == pid_) return true;
    if (waited != 0 && errno == ECHILD) return true;
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

void ChildProcess::terminate(milliseconds grace) {
  if (reaped_) return;
  const pid_t target = group_ ? -pid_ : pid_;
  if (!wait_exit(milliseconds(0))) {
    ::kill(target, SIGTERM);
    wait_exit(grace);
  }
  // Helpers left in the group go with the child; a child that has exited
  // is still a zombie here, so its number cannot have been reused.
  ::kill(target, SIGKILL);
  int status = 0;
  reap(pid_, status);
  status_ = status;
  reaped_ = true;
}

}  // namespace lumora::platform
