// The per-window locks: page work on one window never overlaps, windows
// of different labels are worked on in parallel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/window_locks.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;

TEST(SessionWindowLocksTest, OneHolderPerLabel) {
  desktop::WindowLocks locks;
  auto held = locks.lock("platform-login-a");

  std::optional<bool> same_taken;
  std::optional<bool> other_taken;
  std::thread other([&] {
    same_taken = locks.try_lock_for("platform-login-a", 0ms).has_value();
    other_taken = locks.try_lock_for("platform-login-b", 0ms).has_value();
  });
  other.join();
  EXPECT_EQ(same_taken, false);
  EXPECT_EQ(other_taken, true);

  held.unlock();
  std::thread after([&] { same_taken = locks.try_lock_for("platform-login-a", 0ms).has_value(); });
  after.join();
  EXPECT_EQ(same_taken, true);
}

TEST(SessionWindowLocksTest, WorkOnOneWindowNeverInterleaves) {
  // Four workers (a cycle, manual replies, a probe) each run many
  // multi-step sequences on two windows; a sequence that found another one
  // inside its window would count an overlap.
  desktop::WindowLocks locks;
  const std::string labels[] = {"platform-login-a", "platform-login-b"};
  std::atomic<int> inside[2] = {0, 0};
  std::atomic<int> overlaps{0};
  int steps[2] = {0, 0};  // guarded by the windows' locks only
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < 500; ++round) {
        const int window = (w + round) % 2;
        auto guard = locks.lock(labels[window]);
        if (inside[window].fetch_add(1) != 0) overlaps.fetch_add(1);
        for (int step = 0; step < 3; ++step) {
          ++steps[window];
          std::this_thread::yield();
        }
        inside[window].fetch_sub(1);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(steps[0] + steps[1], 4 * 500 * 3);
}

}  // namespace
}  // namespace lumora::sessions
