/*
 * Waits that a stop request or a finished condition can cut short. A StopSignal keeps its flag
 * under a mutex and wakes its sleepers on request, stoppable_pause wraps that wait as a plain
 * callable, and wait_until_done polls a condition against a clock it is handed.
 */
#include "common/pause.h"

#include <thread>

namespace lumora {

void StopSignal::request() {
  MutexLock lock(mutex_);
  requested_ = true;
  changed_.notify_all();
}

bool StopSignal::requested() const {
  MutexLock lock(mutex_);
  return requested_;
}

bool StopSignal::wait_for(std::chrono::milliseconds limit) const {
  // Fixed once, before the loop, so a wake without a request goes back to sleep for the time left,
  // not for the whole limit again.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock lock(mutex_);
  while (!requested_) {
    if (!changed_.wait_until(mutex_, deadline)) break;
  }
  return requested_;
}

void sleep_pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Pause stoppable_pause(const StopSignal& stop) {
  return [&stop](std::chrono::milliseconds duration) { (void)stop.wait_for(duration); };
}

namespace {

class SteadyPauseClock final : public PauseClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds step) override { sleep_pause(step); }
};

}  // namespace

PauseClock& steady_pause_clock() {
  static SteadyPauseClock clock;
  return clock;
}

bool wait_until_done(PauseClock& clock, std::chrono::milliseconds limit, std::chrono::milliseconds step,
                     const std::function<bool()>& done) {
  const auto deadline = clock.now() + limit;
  while (clock.now() < deadline) {
    if (done()) return true;
    clock.sleep(step);
  }
  // With a limit of zero the loop body is skipped and this is the only look; otherwise it catches
  // a condition met during the last sleep, which may run past the deadline.
  return done();
}

}  // namespace lumora
