#include "common/call_gate.h"

namespace lumora {

CallGate::Pass::~Pass() {
  if (gate_ != nullptr) gate_->leave();
}

CallGate::Pass CallGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return Pass(nullptr);
  ++passes_;
  return Pass(this);
}

void CallGate::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  left_.wait(lock, [this] { return passes_ == 0; });
}

void CallGate::leave() {
  std::lock_guard lock(mutex_);
  if (--passes_ == 0) left_.notify_all();
}

}  // namespace lumora
