#include "shell/browser_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "cdp/pipe_transport.h"

extern char** environ;

namespace lumora::shell {
namespace {

std::string errno_text(int code) { return std::error_code(code, std::system_category()).message(); }

bool variable_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Switches the shell sets itself; a caller's switch may not replace them.
constexpr std::string_view kReservedSwitches[] = {"--user-data-dir", "--remote-debugging"};

// Chromium keeps only the last copy of a switch: feature lists of the shell
// and of the caller are joined into one.
constexpr std::string_view kFeatureSwitches[] = {"--disable-features=", "--enable-features="};

// Closes a descriptor, keeping errno.
void close_quietly(int fd) {
  if (fd >= 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
}

// Our file descriptors for the two pipes, numbered 10 and up so that
// placing the child's ends on 3 and 4 never overwrites one of them.
struct PipeEnds {
  int child_read = -1;   // becomes the child's fd 3
  int child_write = -1;  // becomes the child's fd 4
  int our_read = -1;
  int our_write = -1;

  void close_all() {
    for (int fd : {child_read, child_write, our_read, our_write}) close_quietly(fd);
  }
};

int move_high(int fd) {
  if (fd < 0) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close_quietly(fd);
  return moved;
}

Result<PipeEnds> open_pipes() {
  int commands[2];
  int answers[2];
  if (::pipe2(commands, O_CLOEXEC) != 0) return fail("cannot create the DevTools pipe: " + errno_text(errno));
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    int error = errno;
    close_quietly(commands[0]);
    close_quietly(commands[1]);
    return fail("cannot create the DevTools pipe: " + errno_text(error));
  }
  PipeEnds ends{move_high(commands[0]), move_high(answers[1]), move_high(answers[0]), move_high(commands[1])};
  if (ends.child_read < 0 || ends.child_write < 0 || ends.our_read < 0 || ends.our_write < 0) {
    int error = errno;
    ends.close_all();
    return fail("cannot create the DevTools pipe: " + errno_text(error));
  }
  return ends;
}

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] void exec_child(pid_t parent, const PipeEnds& ends, int null_fd, int log_fd, int report_fd,
                             char* const* argv) {
  auto give_up = [&](int error) {
    [[maybe_unused]] auto ignored = ::write(report_fd, &error, sizeof error);
    _exit(127);
  };
  ::setpgid(0, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(errno);
  if (::getppid() != parent) _exit(127);  // the parent is already gone
  for (int signal_number : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // dup2 onto another number gives a descriptor without close-on-exec; the
  // explicit clear below keeps that true whatever numbers the ends had.
  if (::dup2(null_fd, 0) < 0 || ::dup2(log_fd, 1) < 0 || ::dup2(log_fd, 2) < 0) give_up(errno);
  if (::dup2(ends.child_read, 3) < 0 || ::dup2(ends.child_write, 4) < 0) give_up(errno);
  for (int fd : {3, 4}) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) give_up(errno);
  }
  // Everything else is closed, whether or not it was marked close-on-exec,
  // except the report pipe, which closes itself on a successful exec.
  auto close_between = [](int first, unsigned last) {
    if (static_cast<unsigned>(first) > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    for (unsigned fd = first; fd <= last && fd < 65536; ++fd) ::close(static_cast<int>(fd));
  };
  close_between(5, static_cast<unsigned>(report_fd) - 1);
  close_between(report_fd + 1, ~0U);
  ::execve(argv[0], argv, environ);
  give_up(errno);
  _exit(127);
}

}  // namespace

bool headless_by_environment() {
  if (const char* forced = std::getenv("LUMORA_HEADLESS"); forced != nullptr && std::string_view(forced) == "1")
    return true;
  return !variable_set("DISPLAY") && !variable_set("WAYLAND_DISPLAY");
}

Result<std::vector<std::string>> browser_arguments(const BrowserLaunch& launch, bool as_root) {
  if (launch.profile_dir.empty()) return fail("a browser needs a profile folder");
  std::vector<std::string> arguments = {
      launch.chromium_path.string(),
      "--remote-debugging-pipe",
      "--user-data-dir=" + launch.profile_dir.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      // Windows are only ever opened through the protocol.
      "--no-startup-window",
      // Nothing of Lumora's runs as an extension, so no extension (nor a
      // component extension's background page) is loaded.
      "--disable-extensions",
      "--disable-component-extensions-with-background-pages",
  };
  if (as_root) arguments.push_back("--no-sandbox");
  if (launch.headless) arguments.push_back("--headless=new");
  else arguments.push_back("--ozone-platform=x11");
  if (launch.debugging_port) arguments.push_back("--remote-debugging-port=0");
  std::string features[std::size(kFeatureSwitches)] = {std::string(kDisabledFeatures), std::string(kEnabledFeatures)};
  for (const auto& extra : launch.extra_switches) {
    if (!extra.starts_with("--") || extra.size() == 2 || extra.find('\0') != std::string::npos)
      return fail("not a browser switch: " + extra);
    for (auto reserved : kReservedSwitches) {
      if (std::string_view(extra).starts_with(reserved)) return fail("a switch the shell sets itself: " + extra);
    }
    bool feature_list = false;
    for (std::size_t i = 0; i < std::size(kFeatureSwitches); ++i) {
      if (!std::string_view(extra).starts_with(kFeatureSwitches[i])) continue;
      auto names = extra.substr(kFeatureSwitches[i].size());
      if (!names.empty()) features[i] += (features[i].empty() ? "" : ",") + names;
      feature_list = true;
    }
    if (!feature_list) arguments.push_back(extra);
  }
  for (std::size_t i = 0; i < std::size(kFeatureSwitches); ++i) {
    if (!features[i].empty()) arguments.push_back(std::string(kFeatureSwitches[i]) + features[i]);
  }
  return arguments;
}

Status create_profile_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return fail("the profile folder is empty");
  std::filesystem::path absolute = std::filesystem::absolute(folder);
  std::filesystem::path partial;
  for (const auto& part : absolute) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      ::chmod(partial.c_str(), 0700);  // whatever the umask
    } else if (errno != EEXIST) {
      return fail("cannot create the profile folder " + partial.string() + ": " + errno_text(errno));
    }
  }
  std::error_code error;
  if (!std::filesystem::is_directory(absolute, error))
    return fail("the profile folder is not a folder: " + absolute.string());
  return {};
}

std::string DebuggingAddress::websocket_url() const {
  return "ws://127.0.0.1:" + std::to_string(port) + browser_path;
}

Result<DebuggingAddress> read_devtools_active_port(const std::filesystem::path& profile_dir,
                                                    std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  auto file = profile_dir / "DevToolsActivePort";
  while (true) {
    std::ifstream in(file);
    std::string port_line;
    std::string path_line;
    if (in && std::getline(in, port_line) && std::getline(in, path_line) && path_line.starts_with("/devtools/")) {
      unsigned port = 0;
      auto [end, parse_error] = std::from_chars(port_line.data(), port_line.data() + port_line.size(), port);
      if (parse_error == std::errc() && end == port_line.data() + port_line.size() && port > 0 && port < 65536)
        return DebuggingAddress{static_cast<std::uint16_t>(port), path_line};
      return fail("the browser's DevToolsActivePort file is damaged: " + file.string());
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("the browser wrote no debugging port into " + file.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<std::unique_ptr<BrowserProcess>> BrowserProcess::launch(const BrowserLaunch& launch) {
  auto arguments = LUMORA_TRY(browser_arguments(launch, ::geteuid() == 0));
  LUMORA_TRY(create_profile_folder(launch.profile_dir));
  if (launch.debugging_port) {
    // A file left by an earlier run would name a port nobody listens on.
    std::error_code ignored;
    std::filesystem::remove(launch.profile_dir / "DevToolsActivePort", ignored);
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  auto ends = LUMORA_TRY(open_pipes());
  // Every descriptor the child uses is numbered 10 and up, so that none is
  // overwritten when the child places its standard streams and pipe ends.
  int null_fd = move_high(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int log_fd = launch.log_path.empty()
                   ? null_fd
                   : move_high(::open(launch.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) == 0) {
    report[0] = move_high(report[0]);
    report[1] = move_high(report[1]);
  }
  auto close_parent_side = [&] {
    if (log_fd != null_fd) close_quietly(log_fd);
    close_quietly(null_fd);
    close_quietly(report[0]);
    close_quietly(report[1]);
  };
  if (null_fd < 0 || log_fd < 0 || report[0] < 0 || report[1] < 0) {
    int error = errno;
    close_parent_side();
    ends.close_all();
    return fail("cannot start the browser: " + errno_text(error));
  }

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) exec_child(parent, ends, null_fd, log_fd, report[1], argv.data());
  int fork_error = errno;
  close_quietly(report[1]);
  report[1] = -1;
  close_quietly(ends.child_read);
  close_quietly(ends.child_write);
  if (pid < 0) {
    close_parent_side();
    close_quietly(ends.our_read);
    close_quietly(ends.our_write);
    return fail("cannot start the browser: " + errno_text(fork_error));
  }
  // Also set from here, so the group exists even before the child runs.
  ::setpgid(pid, pid);
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close_parent_side();
  auto process = std::unique_ptr<BrowserProcess>(new BrowserProcess(pid, ends.our_read, ends.our_write));
  if (got > 0) {
    process->terminate(std::chrono::milliseconds(0));
    return fail("cannot start the browser " + launch.chromium_path.string() + ": " + errno_text(exec_error));
  }
  return process;
}

BrowserProcess::~BrowserProcess() {
  terminate();
  close_quietly(read_fd_);
  close_quietly(write_fd_);
}

std::unique_ptr<cdp::Transport> BrowserProcess::take_transport() {
  if (read_fd_ < 0) return nullptr;
  auto transport = cdp::make_pipe_transport(read_fd_, write_fd_);
  read_fd_ = -1;
  write_fd_ = -1;
  return transport;
}

bool BrowserProcess::wait_exit(std::chrono::milliseconds limit) {
  if (reaped_) return true;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    siginfo_t info{};
    // WNOWAIT leaves the process a zombie, so its group id stays ours until
    // terminate() has swept the group.
    int waited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (waited == 0 && info.si_pid == pid_) return true;
    if (waited != 0 && errno == ECHILD) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void BrowserProcess::terminate(std::chrono::milliseconds grace) {
  if (reaped_) return;
  if (!wait_exit(std::chrono::milliseconds(0))) {
    ::kill(-pid_, SIGTERM);
    wait_exit(grace);
  }
  // Helpers left in the group (renderers, zygotes) go with the browser.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

}  // namespace lumora::shell
