#include "common/pause.h"

#include <thread>

namespace lumora {

void StopSignal::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  changed_.notify_all();
}

bool StopSignal::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool StopSignal::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return requested_; });
}

void sleep_pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Pause stoppable_pause(const StopSignal& stop) {
  return [&stop](std::chrono::milliseconds duration) { (void)stop.wait_for(duration); };
}

}  // namespace lumora
