#include "sessions/poll_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumora::sessions {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Jobs handed to the pool but not yet run: the test runs them when it says
// they end, so "a job that takes 11 s" is a job the test finishes at 11 s
// of the loop's own (fake) time.
struct HeldJobs {
  std::vector<std::pair<std::string, std::function<void()>>> queued;

  PlatformPollLoop::Submit submit() {
    return [this](std::string_view kind, std::function<void()> work) {
      queued.emplace_back(std::string(kind), std::move(work));
      return true;
    };
  }
  // Runs (ends) the oldest held job of `kind`; false when none is held.
  bool finish(std::string_view kind) {
    for (auto it = queued.begin(); it != queued.end(); ++it) {
      if (it->first != kind) continue;
      auto work = std::move(it->second);
      queued.erase(it);
      work();
      return true;
    }
    return false;
  }
};

// The loop run on a fake clock: each wait moves the clock on by the
// interval; a held cycle ends 11 s after it was handed over, and a JD pass
// ends at once.
TEST(PlatformPollLoopTest, SlowCycleIsSkippedUntilItEndsThenStartsAtTheNextTick) {
  HeldJobs pool;
  milliseconds now{0};
  std::vector<milliseconds> cycles_handed_over;
  std::vector<milliseconds> cycles_ended;
  int jd_passes = 0;
  const auto hold = pool.submit();
  PlatformPollLoop loop([&] { ++jd_passes; }, [&] { cycles_ended.push_back(now); },
                        [&](std::string_view kind, std::function<void()> work) {
                          if (kind == kSessionCycleJobName) cycles_handed_over.push_back(now);
                          return hold(kind, std::move(work));
                        });

  std::vector<milliseconds> waits;
  loop.run([&](milliseconds limit) {
    waits.push_back(limit);
    while (pool.finish(kJdWatchJobName)) {
    }
    const milliseconds next = now + limit;
    const milliseconds cycle_end = cycles_handed_over.back() + 11s;
    if (cycle_end <= next && loop.background_cycle_busy()) {
      now = cycle_end;
      pool.finish(kSessionCycleJobName);
    }
    now = next;
    return now > 20s;
  });

  // Ticks at 0, 4, 8, 12, 16 and 20 s: the cycle handed over at 0 s holds
  // its flag until 11 s, so the ticks at 4 s and 8 s start none; the one of
  // 12 s holds it past 16 s and 20 s.
  EXPECT_EQ(cycles_handed_over, (std::vector<milliseconds>{0s, 12s}));
  EXPECT_EQ(cycles_ended, (std::vector<milliseconds>{11s, 23s}));
  EXPECT_EQ(jd_passes, 6);  // the JD pass is not held up by the cycle
  EXPECT_EQ(waits, std::vector<milliseconds>(6, kPlatformPollInterval));
}

TEST(PlatformPollLoopTest, BothKindsMayBeInFlightButNeverTwoOfOneKind) {
  HeldJobs pool;
  PlatformPollLoop loop([] {}, [] {}, pool.submit());

  loop.tick();
  ASSERT_EQ(pool.queued.size(), 2u);
  EXPECT_EQ(pool.queued[0].first, kJdWatchJobName);
  EXPECT_EQ(pool.queued[1].first, kSessionCycleJobName);
  EXPECT_TRUE(loop.jd_watch_busy());
  EXPECT_TRUE(loop.background_cycle_busy());

  // A poll command during the cycle, and another tick, start nothing.
  EXPECT_FALSE(loop.request_background_cycle());
  loop.tick();
  EXPECT_EQ(pool.queued.size(), 2u);

  // The JD pass ends: the next tick starts only a JD pass.
  ASSERT_TRUE(pool.finish(kJdWatchJobName));
  EXPECT_FALSE(loop.jd_watch_busy());
  loop.tick();
  ASSERT_EQ(pool.queued.size(), 2u);
  EXPECT_EQ(pool.queued[1].first, kJdWatchJobName);

  // The cycle ends: the poll command now starts one, and a tick right after
  // does not start a second.
  ASSERT_TRUE(pool.finish(kSessionCycleJobName));
  EXPECT_TRUE(loop.request_background_cycle());
  loop.tick();
  int cycles = 0;
  for (const auto& [kind, work] : pool.queued) cycles += kind == kSessionCycleJobName ? 1 : 0;
  EXPECT_EQ(cycles, 1);
}

TEST(PlatformPollLoopTest, AFailedJobReleasesItsFlag) {
  struct Case {
    std::string name;
    std::function<void()> cycle;
  };
  const std::vector<Case> cases = {
      {"throws an exception", [] { throw std::runtime_error("page gone"); }},
      {"throws something else", [] { throw 7; }},
      {"returns", [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldJobs pool;
    int runs = 0;
    PlatformPollLoop loop([] {}, [&] {
      ++runs;
      c.cycle();
    }, pool.submit());
    loop.tick();
    ASSERT_NO_THROW(pool.finish(kSessionCycleJobName));
    EXPECT_FALSE(loop.background_cycle_busy());
    loop.tick();
    EXPECT_TRUE(pool.finish(kSessionCycleJobName));  // the next tick started a new cycle
    EXPECT_EQ(runs, 2);
  }
}

TEST(PlatformPollLoopTest, AJobThatCannotBeHandedOverDoesNotHoldItsFlag) {
  int refused = 0;
  PlatformPollLoop loop([] {}, [] {}, [&](std::string_view, std::function<void()>) {
    ++refused;
    return false;
  });
  loop.tick();
  EXPECT_EQ(refused, 2);
  EXPECT_FALSE(loop.jd_watch_busy());
  EXPECT_FALSE(loop.background_cycle_busy());
  loop.tick();
  EXPECT_EQ(refused, 4);  // each tick tries again

  PlatformPollLoop throwing([] {}, [] {}, [](std::string_view, std::function<void()>) -> bool {
    throw std::runtime_error("no thread");
  });
  EXPECT_FALSE(throwing.request_background_cycle());
  EXPECT_FALSE(throwing.background_cycle_busy());
}

TEST(PlatformPollLoopTest, AJobStillHeldKeepsWorkingAfterTheLoopIsGone) {
  HeldJobs pool;
  int runs = 0;
  {
    PlatformPollLoop loop([] {}, [&] { ++runs; }, pool.submit());
    loop.tick();
  }
  EXPECT_TRUE(pool.finish(kSessionCycleJobName));
  EXPECT_TRUE(pool.finish(kJdWatchJobName));
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace lumora::sessions
