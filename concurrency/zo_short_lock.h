// TZoShortLock: a mutex for critical sections of a few hundred nanoseconds
// that many threads pass through (the alarm pool's state).
//
// lock() first tries for a short while without sleeping: the holder is
// about to leave, and sleeping on the futex costs the waiter a switch and
// the holder a wake system call on unlock, each far longer than the
// section. Only then does it block. Meets Lockable, so std::lock_guard,
// std::unique_lock and std::condition_variable_any work with it.
#pragma once

#include <mutex>

namespace ostrel::concurrency {

class TZoShortLock {
 public:
  void lock() {
    for (int i = 0; i < kSpins; ++i) {
      if (mutex_.try_lock()) return;
      Pause();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

  // One step of a spin: tells the processor the thread only waits.
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

 private:
  static constexpr int kSpins = 200;
  std::mutex mutex_;
};

}  // namespace ostrel::concurrency
