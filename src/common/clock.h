// The one source of "now". Production code asks `lumora::clock().now()`;
// tests install a FixedClock with ScopedClockOverride so that every timestamp
// the code under test writes is known in advance.
//
// Thread-safety: SystemClock is stateless. FixedClock may be read, set and
// advanced from any thread. clock() and ScopedClockOverride swap one atomic
// pointer; an override must outlive every call that may still read it, which
// holds when tests install it for the scope of the test body.
#pragma once

#include <atomic>
#include <chrono>

namespace lumora {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Returns the current wall-clock time.
  virtual TimePoint now() const = 0;
};

// Reads std::chrono::system_clock (nanosecond resolution on Linux).
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
};

// A clock that stands still until it is set or advanced.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(TimePoint start = TimePoint{});

  TimePoint now() const override;
  void set(TimePoint value);
  // Moves the clock forward (or back, for a negative step).
  void advance(std::chrono::system_clock::duration step);

 private:
  std::atomic<std::chrono::system_clock::duration::rep> ticks_;
};

// The process-wide clock: the innermost active override, else the system clock.
const Clock& clock();

// Installs `replacement` as the process-wide clock for its lifetime and puts
// the previous one back when it ends. Overrides nest; end them in reverse order.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(const Clock& replacement);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  const Clock* previous_;
};

}  // namespace lumora
