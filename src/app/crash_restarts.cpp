/*
 * Turns the times of recent restarts into the next wait or a refusal, under limits that
 * configuration can override one by one.
 */
#include "app/crash_restarts.h"

#include <algorithm>

#include "common/service_config.h"

namespace lumora::app {

RestartLimits RestartLimits::from_config() {
  const RestartLimits defaults;
  const auto& config = service_config();
  RestartLimits limits;
  limits.first_wait = config.millis("app.main_restart_first_wait_ms", defaults.first_wait);
  limits.longest_wait = config.millis("app.main_restart_longest_wait_ms", defaults.longest_wait);
  limits.restarts_per_period =
      static_cast<int>(config.integer("app.main_restart_limit", defaults.restarts_per_period));
  limits.period = config.millis("app.main_restart_period_ms", defaults.period);
  return limits;
}

std::optional<std::chrono::milliseconds> CrashRestarts::after_crash(Clock::time_point now) {
  while (!restarts_.empty() && now - restarts_.front() >= limits_.period) restarts_.pop_front();
  // A refused crash is not recorded, so it does not prolong the refusal.
  if (static_cast<int>(restarts_.size()) >= limits_.restarts_per_period) return std::nullopt;
  auto wait = limits_.first_wait;
  // With the defaults, two restarts still held raise 1000 ms to 4000 ms. Doubling ends at the cap,
  // however many restarts are held.
  for (std::size_t i = 0; i < restarts_.size() && wait < limits_.longest_wait; ++i) wait *= 2;
  restarts_.push_back(now);
  return std::min(wait, limits_.longest_wait);
}

}  // namespace lumora::app
