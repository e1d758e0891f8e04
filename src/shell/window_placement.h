// Where a page's window is on the screen, and whether the shell counts it
// as shown: show, hide (moved off screen, so the page keeps running),
// minimise, maximise, restore, centre and focus, through the browser's
// window commands; the window's state as the browser reports it; and a
// minimum size that is set back whenever the window becomes smaller. The
// shown state is what the shell tracks, since a headless browser has no
// screen to ask.
//
// Thread-safety: every member may be called from any thread except the
// connection's event thread; changes of one window are serialised.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cdp/connection.h"
#include "common/result.h"

namespace lumora::shell {

// Where hidden windows go: far outside any screen.
inline constexpr int kOffScreen = -32000;

struct WindowBounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::string state = "normal";  // "normal", "minimized", "maximized", "fullscreen"
};

// Runs a task later on a thread that may wait on the browser.
using Scheduler = std::function<void(std::function<void()>)>;

class WindowPlacement : public std::enable_shared_from_this<WindowPlacement> {
 public:
  WindowPlacement(std::shared_ptr<cdp::Connection> connection, std::string target_id, std::string session_id,
                  std::shared_ptr<std::atomic<bool>> shown, std::chrono::milliseconds call_timeout);
  ~WindowPlacement();
  WindowPlacement(const WindowPlacement&) = delete;
  WindowPlacement& operator=(const WindowPlacement&) = delete;

  Status show();
  Status hide();
  // Remembers the state it leaves, for unminimise().
  Status minimise();
  Status maximise();
  // Back to the state before minimise(); a window that is not minimised is
  // left as it is.
  Status unminimise();
  // The normal state, from any other.
  Status restore();
  // Centres the window on its screen; a hidden window is centred when it is
  // next shown.
  Status centre();
  Status focus();
  bool shown() const { return shown_->load(); }
  Result<WindowBounds> current();

  // Gives a new window its size in the normal state: a shown one on screen
  // (centred when asked), a hidden one off screen. Returns once the new
  // bounds are sent, ahead of whatever is sent on the connection after it.
  Status settle(int width, int height, bool centred);

  // From now on a window in the normal state that becomes narrower or lower
  // than this is set back to it (on the side that is too small). The check
  // follows each resize of the page through `schedule`; resizes while a
  // check waits share it. Called once, before the window is used.
  void keep_minimum_size(int width, int height, Scheduler schedule);
  // One check now (what a resize schedules).
  Status enforce_minimum_size();

 private:
  Result<std::int64_t> window_id();
  Result<WindowBounds> bounds(std::int64_t window);
  Status set_bounds(std::int64_t window, const WindowBounds& bounds, bool place);
  Status set_state(std::int64_t window, const std::string& state);
  Result<WindowBounds> centred(const WindowBounds& size);

  std::shared_ptr<cdp::Connection> connection_;
  const std::string target_id_;
  const std::string session_id_;
  std::shared_ptr<std::atomic<bool>> shown_;
  const std::chrono::milliseconds call_timeout_;

  std::mutex mutex_;  // serialises the changes; guards saved_, before_minimised_
  // Where a hidden window goes back to when shown.
  std::optional<WindowBounds> saved_;
  std::string before_minimised_ = "normal";

  int min_width_ = 0;   // set once by keep_minimum_size()
  int min_height_ = 0;  // likewise
  std::atomic<bool> size_check_pending_{false};
  std::optional<cdp::SubscriptionId> resized_;
};

}  // namespace lumora::shell
