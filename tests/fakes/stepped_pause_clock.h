// A PauseClock whose time moves only as it sleeps: the waits counted on it
// pass at once, and `slept` says how long they would have slept.
#pragma once

#include <chrono>

#include "common/pause.h"

namespace lumora::testing {

class SteppedPauseClock final : public PauseClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep(std::chrono::milliseconds step) override {
    now_ += step;
    slept += step;
  }
  std::chrono::milliseconds slept{0};

 private:
  std::chrono::steady_clock::time_point now_{};
};

}  // namespace lumora::testing
