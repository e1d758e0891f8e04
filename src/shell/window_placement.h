// Where a page's window is on the screen, and whether the shell counts it
// as shown: show, hide (moved off screen, so the page keeps running),
// minimise, maximise, restore, centre and focus, through the browser's
// window commands. The shown state is what the shell tracks, since a
// headless browser has no screen to ask.
//
// Thread-safety: every member may be called from any thread except the
// connection's event thread; changes of one window are serialised.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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

class WindowPlacement {
 public:
  WindowPlacement(std::shared_ptr<cdp::Connection> connection, std::string target_id, std::string session_id,
                  std::shared_ptr<std::atomic<bool>> shown, std::chrono::milliseconds call_timeout);

  Status show();
  Status hide();
  Status minimise();
  Status maximise();
  Status unminimise();
  // Centres the window on its screen; a hidden window is centred when it is
  // next shown.
  Status centre();
  Status focus();
  bool shown() const { return shown_->load(); }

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

  std::mutex mutex_;  // serialises the changes; guards saved_
  // Where a hidden window goes back to when shown.
  std::optional<WindowBounds> saved_;
};

}  // namespace lumora::shell
