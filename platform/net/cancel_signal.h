// A cancel request that reaches blocking socket waits on another thread.
//
// A client registers each socket while it uses it; Cancel() (any thread)
// marks the signal and shuts every registered socket down both ways, which
// ends a connect, poll or recv waiting on it at once. A socket registered
// after Cancel() is refused (Register returns false), so the client does not
// start waiting. Unregister before closing the descriptor: Cancel never
// touches a number that may have been reused. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace ostrel::platform {

class CancelSignal {
 public:
  void Cancel() noexcept;
  bool Canceled() const noexcept;
  // False (and nothing registered) when already cancelled.
  bool Register(int fd) noexcept;
  void Unregister(int fd) noexcept;

 private:
  mutable std::mutex mu_;
  bool canceled_ = false;
  std::vector<int> fds_;
};

using CancelSignalPtr = std::shared_ptr<CancelSignal>;

}  // namespace ostrel::platform
