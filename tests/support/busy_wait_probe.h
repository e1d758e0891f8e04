// Sees a connection of this process wait for another writer's lock, so that
// a race test can release its lock only once the other side is waiting for
// it, instead of guessing a delay after which the other side must be there.
//
// SQLite's busy time-out sleeps through its connection's file-system layer
// between looks at a busy lock, and that layer's sleep is used for nothing
// else that a command does. The probe makes a copy of the default layer whose
// sleep also counts, and sets it as the default while it lives: connections
// opened meanwhile (by the code under test, on any thread) count their waits.
//
// Thread-safety: sleeps() and wait_for_a_sleep() may be called from any
// thread. One probe at a time per process.
#pragma once

#include <chrono>
#include <cstdint>

namespace lumora::testing {

class BusyWaitProbe {
 public:
  BusyWaitProbe();
  ~BusyWaitProbe();
  BusyWaitProbe(const BusyWaitProbe&) = delete;
  BusyWaitProbe& operator=(const BusyWaitProbe&) = delete;

  // How many busy sleeps connections opened since the probe began have made.
  std::int64_t sleeps() const;
  // Returns once one of them has slept at least once more than `seen`
  // sleeps (true), or after `limit` (false).
  bool wait_for_a_sleep(std::int64_t seen = 0, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
};

}  // namespace lumora::testing
