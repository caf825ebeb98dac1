// Small fixtures shared by the message-window tests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "platform/msgwin/msgwin.h"

namespace ostrel::platform::testing {

// A payload that counts its destructions, so a test sees exactly when it is freed.
class CountedPayload : public MessagePayload {
 public:
  explicit CountedPayload(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
  ~CountedPayload() override { destroyed_.fetch_add(1); }

 private:
  std::atomic<int>& destroyed_;
};

inline PayloadPtr Counted(std::atomic<int>& destroyed) {
  return std::make_unique<CountedPayload>(destroyed);
}

// Pumps the calling thread's queue until done() holds; false when it still does not
// after a generous watchdog (a fault must fail the test, not hang it).
inline bool PumpUntil(const std::function<bool()>& done, WindowHandle filter = kNoWindow) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    PumpPendingMessages(filter);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    WaitForWindowMessage(50, filter);
  }
}

}  // namespace ostrel::platform::testing
