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

}  // namespace lumora
