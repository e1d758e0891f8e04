// One running browser for one profile folder: its process, its DevTools
// connection, and the page targets the shell opened in it. It reports a
// target that went away and its own unexpected end through callbacks.
//
// Thread-safety: every member may be called from any thread except the
// connection's event thread; the callbacks run on that event thread and
// must not wait on the browser.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cdp/connection.h"
#include "common/result.h"
#include "shell/browser_process.h"

namespace lumora::shell {

struct BrowserCallbacks {
  // A page target of this browser is gone (closed or detached).
  std::function<void(const std::string& target_id)> target_gone;
  // The connection ended without shutdown() being asked for.
  std::function<void(const std::string& reason)> exited;
};

struct NewTarget {
  int width = 1120;
  int height = 760;
  bool visible = true;
};

class Browser {
 public:
  // Takes over a started process and waits up to `start_timeout` for its
  // first protocol answer.
  static Result<std::shared_ptr<Browser>> open(std::unique_ptr<BrowserProcess> process,
                                               std::filesystem::path profile_dir, bool headless,
                                               BrowserCallbacks callbacks, std::chrono::milliseconds start_timeout,
                                               std::chrono::milliseconds call_timeout);
  // Shuts the browser down if that was not done yet.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  const std::filesystem::path& profile_dir() const { return profile_dir_; }
  bool headless() const { return headless_; }
  bool is_open() const { return connection_->is_open() && !stopping_->load(); }
  const std::shared_ptr<cdp::Connection>& connection() const { return connection_; }

  // Opens a page target on about:blank in a window of its own: on screen
  // and in front when visible, else off screen and in the background.
  Result<std::string> create_target(const NewTarget& target);
  // The page the browser opened by itself at start (an application window
  // asked for on its command line), waiting up to `wait` for it to appear.
  Result<std::string> startup_target(std::chrono::milliseconds wait);
  Status close_target(const std::string& target_id);

  // Closes the browser (asking it first, so that it writes its profile),
  // kills what remains after `grace`, and reaps it. Idempotent; the exited
  // callback does not run for it.
  void shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

 private:
  Browser(std::filesystem::path profile_dir, bool headless, std::chrono::milliseconds call_timeout)
      : profile_dir_(std::move(profile_dir)), headless_(headless), call_timeout_(call_timeout) {}

  const std::filesystem::path profile_dir_;
  const bool headless_;
  const std::chrono::milliseconds call_timeout_;
  std::unique_ptr<BrowserProcess> process_;
  std::shared_ptr<cdp::Connection> connection_;
  // Shared with the connection's close handler, which must not keep the
  // browser itself alive.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex shutdown_mutex_;  // serialises shutdown()
};

}  // namespace lumora::shell
