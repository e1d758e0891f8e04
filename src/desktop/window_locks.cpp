#include "desktop/window_locks.h"

namespace lumora::desktop {

std::recursive_timed_mutex& WindowLocks::window_mutex(std::string_view label) {
  MutexLock registry(registry_mutex_);
  auto found = window_mutexes_.find(label);
  if (found == window_mutexes_.end()) {
    found = window_mutexes_.emplace(std::string(label), std::make_unique<std::recursive_timed_mutex>()).first;
  }
  // The mutex lives on the heap and is never removed, so the reference
  // stays valid after the registry lock is released.
  return *found->second;
}

WindowLocks::Guard WindowLocks::lock(std::string_view label) { return Guard(window_mutex(label)); }

std::optional<WindowLocks::Guard> WindowLocks::try_lock_for(std::string_view label,
                                                            std::chrono::milliseconds limit) {
  Guard guard(window_mutex(label), std::defer_lock);
  if (!guard.try_lock_for(limit)) return std::nullopt;
  return guard;
}

}  // namespace lumora::desktop
