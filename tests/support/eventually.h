// Waiting in a test for what it cannot be told of by an event: a row another
// process writes, a page the browser loads, a window that closes.
#pragma once

#include <chrono>
#include <thread>

namespace lumora::testing {

// Asks `check` every `every` until it holds or `within` has passed, and once
// more at the end; whether it held.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds within,
                std::chrono::milliseconds every = std::chrono::milliseconds(200)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(every);
  }
  return check();
}

}  // namespace lumora::testing
