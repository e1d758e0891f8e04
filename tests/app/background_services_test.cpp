// The background threads' owner: start order, reverse stop order, joined
// threads, and a service blocked outside its stop wait woken by its wake.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/background_services.h"

namespace lumora::app {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundServices, StopInReverseOrderAndJoinBeforeStopAllReturns) {
  std::mutex journal_mutex;  // guards journal
  std::vector<std::string> journal;
  auto note = [&](std::string entry) {
    std::lock_guard lock(journal_mutex);
    journal.push_back(std::move(entry));
  };
  {
    BackgroundServices services;
    for (std::string name : {"outbox-worker", "platform-poll", "recovery-timer"}) {
      ASSERT_TRUE(services.start(name, [&, name](const ServiceStop& stop) {
        // A service that sleeps in long steps still ends at once.
        while (!stop.wait_for(1h)) {
        }
        note("ended " + name);
      }));
    }
    EXPECT_EQ(services.names(), (std::vector<std::string>{"outbox-worker", "platform-poll", "recovery-timer"}));
    services.stop_all();
    // Joined: every body has finished by now.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"ended recovery-timer", "ended platform-poll", "ended outbox-worker"}));
    services.stop_all();  // a second stop does nothing
    EXPECT_TRUE(services.names().empty());
  }
  EXPECT_EQ(journal.size(), 3u);
}

TEST(BackgroundServices, AWakeEndsAWaitOutsideTheStop) {
  // A waiter for a signal, as the program's stop-signal waiter is.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR2);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  bool woken_by_stop = false;
  {
    BackgroundServices services;
    ASSERT_TRUE(services.start(
        "signal-waiter",
        [&](const ServiceStop& stop) {
          int received = 0;
          sigwait(&signals, &received);
          woken_by_stop = stop.requested();
        },
        [](std::thread::native_handle_type thread) { pthread_kill(thread, SIGUSR2); }));
    // Destroying the owner stops and joins what still runs.
  }
  EXPECT_TRUE(woken_by_stop);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace
}  // namespace lumora::app
