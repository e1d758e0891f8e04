/*
 * Serves the current time through one replaceable pointer, falling back to the system clock when
 * it is null. Overrides form a chain, each remembering the one it replaced.
 */
#include "common/clock.h"

namespace lumora {
namespace {

const SystemClock kSystemClock;

// nullptr means "no override": the system clock answers.
std::atomic<const Clock*> g_override{nullptr};

}  // namespace

TimePoint SystemClock::now() const { return std::chrono::system_clock::now(); }

FixedClock::FixedClock(TimePoint start) : ticks_(start.time_since_epoch().count()) {}

TimePoint FixedClock::now() const {
  return TimePoint(std::chrono::system_clock::duration(ticks_.load(std::memory_order_acquire)));
}

void FixedClock::set(TimePoint value) {
  // Pairs with the acquire load in now(): a reader that sees this time also sees what was written
  // before it was set.
  ticks_.store(value.time_since_epoch().count(), std::memory_order_release);
}

void FixedClock::advance(std::chrono::system_clock::duration step) {
  ticks_.fetch_add(step.count(), std::memory_order_acq_rel);
}

const Clock& clock() {
  const Clock* current = g_override.load(std::memory_order_acquire);
  return current != nullptr ? *current : kSystemClock;
}

ScopedClockOverride::ScopedClockOverride(const Clock& replacement)
    : previous_(g_override.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() {
  // Stores without checking what is current. With A installed and then B, ending A first would let
  // B's end bring A's clock back after A is gone.
  g_override.store(previous_, std::memory_order_release);
}

}  // namespace lumora
