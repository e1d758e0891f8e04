// Restarting a crashed main browser: growing waits, a cap per period, and
// crashes that leave the period no longer counting.
#include <gtest/gtest.h>

#include "app/crash_restarts.h"

namespace lumora::app {
namespace {

using namespace std::chrono_literals;

TEST(CrashRestarts, WaitsGrowUntilThePeriodsRestartsAreUsedUp) {
  const RestartLimits limits{.first_wait = 1s, .longest_wait = 5s, .restarts_per_period = 4, .period = 10min};
  CrashRestarts restarts(limits);
  const auto start = CrashRestarts::Clock::time_point{} + 1h;
  struct Case {
    std::chrono::seconds crash_at;
    std::optional<std::chrono::milliseconds> wait;
  };
  const Case cases[] = {
      {0s, 1s},   {10s, 2s}, {20s, 4s},
      {30s, 5s},  // the longest wait
      {40s, std::nullopt},  // four restarts within ten minutes: no more
      {599s, std::nullopt},
      {600s, 5s},  // the first restart left the period
      {605s, std::nullopt},
      {660s, 2s},  // three more left it
      // A long calm empties the period: waits start small again.
      {3h, 1s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restarts.after_crash(start + c.crash_at), c.wait) << c.crash_at.count();
  }
}

TEST(CrashRestarts, NoRestartAtAllWhenTheLimitIsZero) {
  CrashRestarts restarts(RestartLimits{.restarts_per_period = 0});
  EXPECT_EQ(restarts.after_crash(CrashRestarts::Clock::now()), std::nullopt);
}

}  // namespace
}  // namespace lumora::app
