// One thread's message queue: the windows it serves, their posted messages and
// timer expiries in arrival order, and the thread's wake hook.
//
// Internal to the message-window layer. Every member is safe to call from any thread;
// only the owner thread waits in TakeWait / Wait. Messages that leave the queue without
// being retrieved are handed back to the caller, so their payloads are freed outside
// the queue's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/msgwin/message.h"
#include "platform/msgwin/msgwin.h"

namespace ostrel::platform::msgwin_detail {

using Clock = std::chrono::steady_clock;

class ThreadQueue {
 public:
  enum class Take { kTaken, kNone, kBadFilter };

  explicit ThreadQueue(std::thread::id owner) : owner_(owner) {}
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  std::thread::id owner() const { return owner_; }

  // False once the thread has ended.
  bool AddWindow(WindowHandle window);
  // Removes the window with its queued messages (moved into dropped) and timers.
  bool RemoveWindow(WindowHandle window, std::vector<WindowMessage>& dropped);
  // The thread ends: every window and message goes; returns the windows it held.
  std::vector<WindowHandle> Shutdown(std::vector<WindowMessage>& dropped);

  // Queues msg (window 0: a message of the thread). On failure msg is left untouched.
  PostResult Post(WindowMessage& msg, bool ignore_limit);

  Take TakeNow(WindowHandle filter, WindowMessage& out);
  Take TakeWait(WindowHandle filter, WindowMessage& out);
  WaitResult Wait(std::uint32_t timeout_ms, WindowHandle filter);

  // Arms the timer and returns its generation, or nothing when the window is not here.
  std::optional<std::uint64_t> SetTimer(WindowHandle window, std::uintptr_t id,
                                        std::uint32_t interval_ms);
  bool KillTimer(WindowHandle window, std::uintptr_t id);
  // An expiry that was due at `due`: queues the timer message unless one is pending and
  // returns the next due time, or nothing when the timer was killed or re-armed since.
  std::optional<Clock::time_point> Expire(WindowHandle window, std::uintptr_t id,
                                          std::uint64_t generation, Clock::time_point due);

  void SetWakeHook(std::function<void()> hook);

  // An eventfd readable exactly while the queue holds a message; -1 when it cannot be
  // made or the thread has ended. Owned by the queue.
  int ReadinessFd();

 private:
  struct Entry {
    WindowMessage msg;
    bool timer = false;
  };
  struct Timer {
    std::uint32_t interval_ms = 0;
    std::uint64_t generation = 0;
    bool pending = false;
  };
  using TimerKey = std::pair<WindowHandle, std::uintptr_t>;

  static bool Matches(const Entry& entry, WindowHandle filter) {
    return filter == kNoWindow || entry.msg.window == filter;
  }
  bool FilterValidLocked(WindowHandle filter) const {
    return filter == kNoWindow || windows_.count(filter) != 0;
  }
  bool HasMatchLocked(WindowHandle filter) const;
  Take TakeLocked(WindowHandle filter, WindowMessage& out);
  void RemovePendingTimerLocked(const TimerKey& key);
  void CallWakeHook();
  void RunHookLocked();  // hook_mu_ held
  void UpdateFdLocked();

  const std::thread::id owner_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::unordered_set<WindowHandle> windows_;
  std::deque<Entry> entries_;
  std::size_t posted_count_ = 0;  // entries that are not timer expiries
  std::map<TimerKey, Timer> timers_;
  std::uint64_t next_generation_ = 1;
  int fd_ = -1;
  bool fd_signalled_ = false;

  std::recursive_mutex hook_mu_;  // serialises hook calls with SetWakeHook
  std::function<void()> hook_;
};

}  // namespace ostrel::platform::msgwin_detail
