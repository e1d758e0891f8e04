// The one wait between the steps of outside work (page scripts, the JD
// client, approval pages): a Pause sleeps a step's duration. The program's
// background work waits through a pause bound to its stop signal, so at
// shutdown every such wait returns at once instead of holding the close;
// tests pass a pause that records the durations and sleeps nothing. A wait
// bounded by a deadline rather than by a count of steps looks at the time
// too: it runs on a PauseClock, whose test stand-in moves its time as it
// sleeps.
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

// A monotonic clock with the pause of the waits counted on it.
class PauseClock {
 public:
  virtual ~PauseClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds step) = 0;
};

// The steady clock and sleep_pause; one for the whole process.
PauseClock& steady_pause_clock();

// Looks at `done` every `step` until it answers true or `limit` has passed
// on `clock`; a look once the limit has passed decides. The time the looks
// take counts towards the limit (on the steady clock). True when `done`
// answered true.
bool wait_until_done(PauseClock& clock, std::chrono::milliseconds limit, std::chrono::milliseconds step,
                     const std::function<bool()>& done);

}  // namespace lumora
