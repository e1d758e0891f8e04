// When to start the main window's browser again after it crashed: after a
// wait that doubles with each restart still inside the counting period
// (1 s, 2 s, 4 s …, at most a minute), and not at all once the period
// already holds the allowed number of restarts — a browser that keeps
// crashing is not restarted for ever.
//
// Thread-safety: a CrashRestarts belongs to one thread.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace lumora::app {

struct RestartLimits {
  std::chrono::milliseconds first_wait{1000};
  std::chrono::milliseconds longest_wait{60'000};
  int restarts_per_period = 5;
  std::chrono::milliseconds period{10 * 60 * 1000};

  // From the service configuration ("app.main_restart_first_wait_ms",
  // "app.main_restart_longest_wait_ms", "app.main_restart_limit",
  // "app.main_restart_period_ms").
  static RestartLimits from_config();
};

class CrashRestarts {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CrashRestarts(RestartLimits limits) : limits_(limits) {}

  // A crash at `now`: the wait before the restart (which is then counted),
  // or nothing when the period's restarts are used up.
  std::optional<std::chrono::milliseconds> after_crash(Clock::time_point now);

 private:
  RestartLimits limits_;
  std::deque<Clock::time_point> restarts_;  // inside the period, oldest first
};

}  // namespace lumora::app
