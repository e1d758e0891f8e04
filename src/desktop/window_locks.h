// One lock per window label, so that page work on one window never
// interleaves: the background cycle's reading and sending, a manual reply
// and a page probe each hold the window's lock for their whole sequence of
// scripts (select the conversation, fill, send, confirm), so one cannot
// switch the conversation under another's half-typed reply.
//
// A thread that holds a window's lock may take it again (the cycle's reply
// step, which holds it for the account's page work, calls the page send,
// which takes it for its own).
//
// Locks of different labels are independent: windows are scripted in
// parallel. A lock is created on first use and kept for the process's
// life (one per account window).
//
// Thread-safety: every member may be called from any thread. The
// application state owns the one instance every caller shares.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/mutex.h"

namespace lumora::desktop {

class WindowLocks {
 public:
  using Guard = std::unique_lock<std::recursive_timed_mutex>;

  WindowLocks() = default;
  WindowLocks(const WindowLocks&) = delete;
  WindowLocks& operator=(const WindowLocks&) = delete;

  // Waits until the window's lock is free and holds it until the guard ends.
  Guard lock(std::string_view label);
  // The same, waiting at most `limit`; none when the lock stayed taken.
  std::optional<Guard> try_lock_for(std::string_view label, std::chrono::milliseconds limit);

 private:
  std::recursive_timed_mutex& window_mutex(std::string_view label) EXCLUDES(registry_mutex_);

  Mutex registry_mutex_;  // not the windows' own locks
  std::map<std::string, std::unique_ptr<std::recursive_timed_mutex>, std::less<>> window_mutexes_
      GUARDED_BY(registry_mutex_);
};

}  // namespace lumora::desktop
