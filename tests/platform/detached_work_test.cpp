// Work started and not waited for: the owner's wait, and its destruction,
// return only once every piece has ended, a piece that throws still ends
// (and says so on stderr),
// and each thread carries its (cut) name.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/detached_work.h"

namespace lumora::platform {
namespace {

using namespace std::chrono_literals;

TEST(DetachedWork, WaitingReturnsOnlyOnceEveryPieceHasEnded) {
  std::atomic<int> ended{0};
  std::latch named(1);
  std::string thread_name;
  {
    DetachedWork work;
    ASSERT_TRUE(work.start("a-name-longer-than-the-system-keeps", [&] {
      named.wait();
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      thread_name = name;
      ++ended;
    }));
    named.count_down();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(work.start("thrower", [&] {
      ++ended;
      throw std::runtime_error("nobody listens");
    }));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(work.start("sleeper", [&] {
        std::this_thread::sleep_for(50ms);
        ++ended;
      }));
    }
    work.wait_all();
    // The failure is not silent: whoever watches the process reads it.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lumora: the background work thrower failed: nobody listens\n");
    EXPECT_EQ(ended, 5);
    EXPECT_EQ(work.running(), 0u);
    EXPECT_EQ(thread_name, "a-name-longer-t");

    // Pieces started after a wait are waited for by the owner's end.
    ASSERT_TRUE(work.start("late", [&] {
      std::this_thread::sleep_for(50ms);
      ++ended;
    }));
  }
  EXPECT_EQ(ended, 6);
}

}  // namespace
}  // namespace lumora::platform
