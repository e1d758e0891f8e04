// A gate for callbacks that an object hands to a component living longer
// than itself (a window's page hooks kept by the shell, work posted to a
// lane). Each callback passes the gate before it touches its owner; the
// owner closes the gate when it goes: close() turns every later pass away and
// waits until the passes under way have ended, so no callback reaches a
// freed owner, whatever the order in which the others are destroyed.
//
// Hold the gate through a std::shared_ptr captured by every callback; the
// gate outlives its owner for as long as the callbacks do.
//
// Thread-safety: every member may be called from any thread. A pass may be
// taken again on a thread that already holds one. close() must not be called
// from inside a pass of the same gate (it would wait for itself).
#pragma once

#include <cstddef>

#include "common/mutex.h"

namespace lumora {

class CallGate {
 public:
  // A pass through the gate; false when the gate was closed. It ends when
  // destroyed.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    ~Pass();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class CallGate;
    explicit Pass(CallGate* gate) : gate_(gate) {}
    CallGate* gate_;
  };

  CallGate() = default;
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  Pass enter() EXCLUDES(mutex_);
  // Closes the gate for good and waits for the passes under way.
  void close() EXCLUDES(mutex_);

 private:
  void leave() EXCLUDES(mutex_);

  Mutex mutex_;
  CondVar left_;
  bool closed_ GUARDED_BY(mutex_) = false;
  std::size_t passes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace lumora
