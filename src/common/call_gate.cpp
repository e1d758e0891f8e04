/*
 * Counts passes under a mutex so that close() can block until the last one leaves.
 */
#include "common/call_gate.h"

namespace lumora {

CallGate::Pass::~Pass() {
  if (gate_ != nullptr) gate_->leave();
}

CallGate::Pass CallGate::enter() {
  MutexLock lock(mutex_);
  if (closed_) return Pass(nullptr);
  ++passes_;
  return Pass(this);
}

void CallGate::close() {
  MutexLock lock(mutex_);
  // Set before waiting, because the wait releases the mutex and enter() must already refuse.
  closed_ = true;
  while (passes_ != 0) left_.wait(mutex_);
}

void CallGate::leave() {
  MutexLock lock(mutex_);
  if (--passes_ == 0) left_.notify_all();
}

}  // namespace lumora
