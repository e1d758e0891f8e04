// The one wait between the steps of outside work (page scripts, the JD
// client, approval pages): a Pause sleeps a step's duration. The program's
// background work waits through a pause bound to its stop signal, so at
// shutdown every such wait returns at once instead of holding the close;
// tests pass a pause that records the durations and sleeps nothing.
//
// Thread-safety: a StopSignal may be requested and waited on from any
// thread; a Pause is a plain callable.
#pragma once

#include <chrono>
#include <functional>

#include "common/mutex.h"

namespace lumora {

// A one-way signal: once requested it stays requested.
class StopSignal {
 public:
  void request() EXCLUDES(mutex_);
  bool requested() const EXCLUDES(mutex_);
  // Sleeps up to `limit`; true when the stop was asked for meanwhile (or
  // before).
  bool wait_for(std::chrono::milliseconds limit) const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  mutable CondVar changed_;
  bool requested_ GUARDED_BY(mutex_) = false;
};

using Pause = std::function<void(std::chrono::milliseconds)>;

// A wait of background work that its stop may end: sleeps up to the given
// time and answers true when the work is to stop (a bound
// StopSignal::wait_for, or a service's own).
using StopWait = std::function<bool(std::chrono::milliseconds)>;

// Sleeps the whole duration.
void sleep_pause(std::chrono::milliseconds duration);

// A pause that returns early once `stop` is requested; `stop` must outlive
// the pause.
Pause stoppable_pause(const StopSignal& stop);

}  // namespace lumora
