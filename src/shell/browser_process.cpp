#include "shell/browser_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "cdp/pipe_transport.h"
#include "common/system_error.h"
#include "platform/asset_reference.h"
#include "platform/child_process.h"

namespace lumora::shell {
namespace {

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

// The two DevTools pipes: the browser reads commands from its fd 3 and
// writes answers to its fd 4.
struct PipeEnds {
  int child_read = -1;   // becomes the child's fd 3
  int child_write = -1;  // becomes the child's fd 4
  int our_read = -1;
  int our_write = -1;
};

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
  return PipeEnds{commands[0], answers[1], answers[0], commands[1]};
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
      // The program speaks Chinese: so do Chromium's own pages (offline,
      // errors) and the language the pages are told.
      "--lang=zh-CN",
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
  // An application window, and an ordinary window whose frame carries its
  // own name, is the window the browser starts with; the ordinary one starts
  // blank until the shell loads its address.
  bool named_window = false;
  for (const auto& extra : launch.extra_switches) {
    if (extra.starts_with("--app=")) std::erase(arguments, std::string("--no-startup-window"));
    if (extra.starts_with("--window-name=")) named_window = true;
  }
  if (named_window && std::ranges::find(arguments, std::string("--no-startup-window")) != arguments.end()) {
    std::erase(arguments, std::string("--no-startup-window"));
    arguments.emplace_back("about:blank");
  }
  return arguments;
}

namespace {

// Chromium marks the profile folder it runs on with three links:
// "SingletonLock" naming "<host>-<pid>", and "SingletonSocket" and
// "SingletonCookie" through which a second start hands its command line to
// that browser and quits. A folder copied or moved while its browser ran
// (a home copied elsewhere, from this computer or another) carries the
// links of a browser on another folder: Chromium then gives way to that
// browser, or, for another host, refuses the folder for good. A browser of
// a profile folder runs only under the one program of its home and dies
// with it, so links that name no live browser on this very folder are
// left over and go; a browser that still runs on it keeps them, named on
// its command line or, for a folder moved under it, holding files in it.
// The pid of the browser the folder's "SingletonLock" names, when that
// browser is of this host; nullopt for no lock or another host's.
std::optional<std::string> lock_holder_on_this_host(const std::filesystem::path& folder) {
  const std::filesystem::path lock = folder / "SingletonLock";
  char target[512];
  const ssize_t length = ::readlink(lock.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  const std::string_view named(target, static_cast<std::size_t>(length));
  const std::size_t dash = named.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || named.substr(0, dash) != std::string_view(host)) return std::nullopt;
  const std::string_view pid = named.substr(dash + 1);
  if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::string(pid);
}

// True when process `pid` runs a browser on `folder`: the folder is its
// "--user-data-dir", or (a folder moved under it) it holds a file inside it.
bool runs_on_folder(const std::string& pid, const std::filesystem::path& folder) {
  std::ifstream file("/proc/" + pid + "/cmdline");
  std::stringstream content;
  content << file.rdbuf();
  const std::string arguments = content.str();
  const std::string wanted = "--user-data-dir=" + folder.string();
  for (std::size_t start = 0; start < arguments.size();) {
    std::size_t end = arguments.find('\0', start);
    if (end == std::string::npos) end = arguments.size();
    if (std::string_view(arguments).substr(start, end - start) == wanted) return true;
    start = end + 1;
  }
  std::error_code error;
  const std::filesystem::path real_folder = std::filesystem::weakly_canonical(folder, error);
  if (error || real_folder.empty()) return false;
  std::filesystem::directory_iterator files("/proc/" + pid + "/fd", error);
  for (; !error && files != std::filesystem::directory_iterator(); files.increment(error)) {
    std::error_code unread;
    const std::filesystem::path open_file = std::filesystem::read_symlink(files->path(), unread);
    if (!unread && platform::path_lies_within(open_file, real_folder)) return true;
  }
  return false;
}

void clear_foreign_singleton_links(const std::filesystem::path& folder) {
  struct stat lock_info {};
  if (::lstat((folder / "SingletonLock").c_str(), &lock_info) != 0 || !S_ISLNK(lock_info.st_mode)) return;
  if (browser_runs_on_folder(folder)) return;
  for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) {
    const std::filesystem::path link = folder / name;
    struct stat info {};
    if (::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(link.c_str());
  }
}

}  // namespace

bool browser_runs_on_folder(const std::filesystem::path& folder) {
  const auto holder = lock_holder_on_this_host(folder);
  return holder && runs_on_folder(*holder, folder);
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
  clear_foreign_singleton_links(launch.profile_dir);
  if (launch.debugging_port) {
    // A file left by an earlier run would name a port nobody listens on.
    std::error_code ignored;
    std::filesystem::remove(launch.profile_dir / "DevToolsActivePort", ignored);
  }
  auto ends = LUMORA_TRY(open_pipes());
  platform::ChildLaunch child_launch;
  child_launch.program_path = launch.chromium_path.string();
  child_launch.arguments = std::move(arguments);
  child_launch.passed_fds = {ends.child_read, ends.child_write};
  child_launch.output_log = launch.log_path;
  child_launch.own_process_group = true;
  child_launch.die_with_parent_thread = true;
  auto child = platform::ChildProcess::start(child_launch);
  close_quietly(ends.child_read);
  close_quietly(ends.child_write);
  if (!child) {
    close_quietly(ends.our_read);
    close_quietly(ends.our_write);
    return fail("cannot start the browser " + launch.chromium_path.string() + ": " + child.error());
  }
  return std::unique_ptr<BrowserProcess>(new BrowserProcess(std::move(*child), ends.our_read, ends.our_write));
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

bool BrowserProcess::wait_exit(std::chrono::milliseconds limit) { return child_.wait_exit(limit); }

void BrowserProcess::terminate(std::chrono::milliseconds grace) { child_.terminate(grace); }

}  // namespace lumora::shell
