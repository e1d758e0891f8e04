// One Chromium process driven over --remote-debugging-pipe, with its own
// profile folder (--user-data-dir). The process runs in its own process
// group and is killed when the thread that launched it ends
// (PR_SET_PDEATHSIG), so no browser outlives the program; launch from a
// thread that lives as long as the browser should.
//
// Thread-safety: a BrowserProcess is owned by one object; launch() and the
// free functions may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cdp/transport.h"
#include "common/result.h"
#include "platform/child_process.h"

namespace lumora::shell {

// Switches that keep a page in a hidden or background window running its
// timers and rendering.
inline constexpr const char* kBackgroundPageSwitches[] = {
    "--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding",
    "--disable-background-timer-throttling"};

// Chromium features every browser goes without: the omnibox popups that a
// browser preloads for its toolbar (our windows have none) and the spare
// renderer kept warm for the next new site, each of which holds a renderer
// process for the browser's whole life; and the audio service's own process
// (audio, for the chime and videos, plays from the browser process).
inline constexpr std::string_view kDisabledFeatures =
    "WebUIOmniboxPopup,WebUIOmniboxAimPopup,SpareRendererForSitePerProcess,AudioServiceOutOfProcess";
// And features they use: the network service runs inside the browser
// process instead of a process of its own. Renderers stay sandboxed and
// isolated either way.
inline constexpr std::string_view kEnabledFeatures = "NetworkServiceInProcess2";

struct BrowserLaunch {
  std::filesystem::path chromium_path = "/usr/bin/chromium";
  std::filesystem::path profile_dir;
  bool headless = true;
  // Further "--name[=value]" switches (for example kBackgroundPageSwitches).
  std::vector<std::string> extra_switches;
  // Also open a loopback debugging port chosen by the browser (tests attach
  // through it; see read_devtools_active_port). Never for platform profiles.
  bool debugging_port = false;
  // Where the browser's own output goes; empty discards it.
  std::filesystem::path log_path;
};

// True when browsers must run without a window: LUMORA_HEADLESS=1, or
// neither DISPLAY nor WAYLAND_DISPLAY is set.
bool headless_by_environment();

// The whole command line (program first). Fails for an extra switch that
// is not "--…" or that would change the profile or the debugging transport.
// An extra --disable-features/--enable-features list is joined with the
// shell's own into one switch.
Result<std::vector<std::string>> browser_arguments(const BrowserLaunch& launch, bool as_root);

// Creates the folder and its missing parents with mode 0700.
Status create_profile_folder(const std::filesystem::path& folder);

// True while a browser of this computer runs on the profile folder: the
// process its "SingletonLock" names lives and has the folder as its
// "--user-data-dir" (or, for a folder moved under it, holds a file in it).
bool browser_runs_on_folder(const std::filesystem::path& folder);

struct DebuggingAddress {
  std::uint16_t port = 0;
  std::string browser_path;  // "/devtools/browser/<id>"
  std::string websocket_url() const;  // "ws://127.0.0.1:<port><browser_path>"
};

// Reads the DevToolsActivePort file that a browser started with a debugging
// port writes into its profile folder, waiting up to `wait` for it.
Result<DebuggingAddress> read_devtools_active_port(const std::filesystem::path& profile_dir,
                                                    std::chrono::milliseconds wait);

class BrowserProcess {
 public:
  // Creates the profile folder and starts the browser; the DevTools pipe is
  // ready for take_transport(). Fails when the program cannot be started.
  static Result<std::unique_ptr<BrowserProcess>> launch(const BrowserLaunch& launch);

  // Terminates the browser if it still runs (see terminate()).
  ~BrowserProcess();
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  pid_t pid() const { return child_.pid(); }

  // The DevTools pipe; only the first call gives it.
  std::unique_ptr<cdp::Transport> take_transport();

  // Waits up to `limit` for the browser to exit by itself; true when it has.
  bool wait_exit(std::chrono::milliseconds limit);

  // Ends the browser: SIGTERM to its process group, SIGKILL to what is left
  // after `grace`, then reaps it. Idempotent.
  void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  BrowserProcess(platform::ChildProcess child, int read_fd, int write_fd)
      : child_(std::move(child)), read_fd_(read_fd), write_fd_(write_fd) {}

  platform::ChildProcess child_;
  int read_fd_;
  int write_fd_;
};

}  // namespace lumora::shell
