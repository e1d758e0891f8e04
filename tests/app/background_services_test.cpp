// The background threads' owner: start order, reverse stop order, joined
// threads, a service blocked outside its stop wait woken by its wake, and a
// service that throws: reported, started again after a growing back-off
// that the stop cuts short.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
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

// What a test's reports saw, in order.
class ReportJournal {
 public:
  ServiceReports reports() {
    return {[this](const std::string& service, const std::string& failure) { note("failed " + service + ": " + failure); },
            [this](const std::string& service, const std::string& failure) {
              note("restarted " + service + " after " + failure);
            }};
  }
  void note(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    times_.push_back(std::chrono::steady_clock::now());
    changed_.notify_all();
  }
  // Waits (a hang bound only) for `count` entries.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return entries_.size() >= count; });
    return entries_;
  }
  std::chrono::steady_clock::duration between(std::size_t from, std::size_t to) {
    std::lock_guard lock(mutex_);
    return times_.at(to) - times_.at(from);
  }

 private:
  std::mutex mutex_;  // guards entries_, times_
  std::condition_variable changed_;
  std::vector<std::string> entries_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

TEST(BackgroundServices, AServiceThatThrowsRunsAgainAfterAGrowingBackoff) {
  ReportJournal journal;
  int runs = 0;  // only the service's thread touches it while it runs
  {
    BackgroundServices services(journal.reports(), RestartBackoff{.first = 20ms, .longest = 1h});
    ASSERT_TRUE(services.start("flaky", [&](const ServiceStop& stop) {
      ++runs;
      if (runs == 1) throw std::runtime_error("run 1 failed");
      if (runs == 2) throw 42;  // not even an exception type
      journal.note("running");
      while (!stop.wait_for(1h)) {
      }
    }));
    EXPECT_EQ(journal.wait_for(5), (std::vector<std::string>{"failed flaky: run 1 failed",
                                                             "restarted flaky after run 1 failed",
                                                             "failed flaky: unknown exception",
                                                             "restarted flaky after unknown exception", "running"}));
    EXPECT_GE(journal.between(0, 1), 20ms);
    EXPECT_GE(journal.between(2, 3), 40ms);  // doubled
  }
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(journal.wait_for(5).size(), 5u);  // stopped without a further report
}

TEST(BackgroundServices, TheStopCutsABackoffShortAndNothingRunsAgain) {
  ReportJournal journal;
  int runs = 0;
  BackgroundServices services(journal.reports(), RestartBackoff{.first = 1h, .longest = 1h});
  ASSERT_TRUE(services.start("failing", [&](const ServiceStop&) {
    ++runs;
    throw std::runtime_error("always");
  }));
  ASSERT_EQ(journal.wait_for(1).size(), 1u);
  services.stop_all();  // returns at once, not after the hour
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(journal.wait_for(1), (std::vector<std::string>{"failed failing: always"}));
}

}  // namespace
}  // namespace lumora::app
