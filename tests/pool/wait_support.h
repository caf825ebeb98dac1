// Watchdog waits for the pool tests: a condition that is not reached within a
// generous bound fails the test instead of hanging it. Not a timing check.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ostrel::testing_support {

inline constexpr std::chrono::seconds kWatchdog{30};

inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = kWatchdog) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ostrel::testing_support
