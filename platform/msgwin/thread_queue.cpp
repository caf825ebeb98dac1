/*
 * Keeps one thread's message queue: a deque of posted messages and timer expiries in arrival
 * order, the set of windows it accepts, and timers keyed by window and id. Posts and expiries
 * append under mu_, then wake waiters on cv_, and call the wake hook outside mu_ when the deque
 * was empty. TakeNow, TakeWait and Wait consume or watch entries through a window filter. A timer
 * has at most one expiry in the deque, and a generation number lets Expire ignore chains of a
 * killed or re-armed timer. An optional eventfd mirrors whether the deque is non-empty, and every
 * change made under mu_ updates it.
 */
#include "platform/msgwin/thread_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace ostrel::platform::msgwin_detail {

bool ThreadQueue::AddWindow(WindowHandle window) {
  std::lock_guard lock(mu_);
  // After Shutdown no window may join, since Post would refuse every message for it.
  if (ended_) return false;
  windows_.insert(window);
  return true;
}

bool ThreadQueue::RemoveWindow(WindowHandle window, std::vector<WindowMessage>& dropped) {
  {
    std::lock_guard lock(mu_);
    // An unknown window returns false without waking anyone or touching dropped.
    if (windows_.erase(window) == 0) return false;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->msg.window != window) {
        ++it;
        continue;
      }
      // Only posted entries count toward kMaxPostedMessages, so posted_count_ must stay equal to
      // the number of non-timer entries.
      if (!it->timer) --posted_count_;
      dropped.push_back(std::move(it->msg));
      it = entries_.erase(it);
    }
    for (auto it = timers_.begin(); it != timers_.end();) {
      // Pending expiries of these timers were already dropped above, so a later Expire finds no
      // timer and ends its chain.
      it = it->first.first == window ? timers_.erase(it) : std::next(it);
    }
    UpdateFdLocked();
  }
  // A pump filtered on this window must learn that it is gone.
  cv_.notify_all();
  return true;
}

std::vector<WindowHandle> ThreadQueue::Shutdown(std::vector<WindowMessage>& dropped) {
  std::vector<WindowHandle> windows;
  {
    std::lock_guard lock(mu_);
    // Set first, so AddWindow, Post and ReadinessFd refuse from here on.
    ended_ = true;
    windows.assign(windows_.begin(), windows_.end());
    windows_.clear();
    for (auto& entry : entries_) dropped.push_back(std::move(entry.msg));
    entries_.clear();
    posted_count_ = 0;
    timers_.clear();
    // ReadinessFd never recreates the descriptor once ended_ is set, and returns -1.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::function<void()> old_hook;
  {
    std::lock_guard hook_lock(hook_mu_);
    // Swapped into a local, so the old hook is destroyed after hook_mu_ is released and outside
    // mu_, and only after any hook call in progress has finished.
    old_hook.swap(hook_);
  }
  return windows;
}

PostResult ThreadQueue::Post(WindowMessage& msg, bool ignore_limit) {
  bool was_empty = false;
  {
    std::lock_guard lock(mu_);
    // kNoWindow addresses the thread itself and needs no window; any other target must still
    // belong to this queue.
    if (ended_ || (msg.window != kNoWindow && windows_.count(msg.window) == 0)) {
      return PostResult::kNoWindow;
    }
    // Example: with posted_count_ at kMaxPostedMessages, a post without ignore_limit gets
    // kQueueFull and msg stays with the caller.
    if (!ignore_limit && posted_count_ >= kMaxPostedMessages) return PostResult::kQueueFull;
    // Only the change from empty to non-empty calls the hook, so a burst of posts wakes an idle
    // thread once.
    was_empty = entries_.empty();
    entries_.push_back(Entry{std::move(msg), false});
    ++posted_count_;
    UpdateFdLocked();
  }
  cv_.notify_all();
  if (was_empty) CallWakeHook();
  return PostResult::kPosted;
}

// Filter kNoWindow matches every entry; any other filter matches only entries of that window.
bool ThreadQueue::HasMatchLocked(WindowHandle filter) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [filter](const Entry& e) { return Matches(e, filter); });
}

ThreadQueue::Take ThreadQueue::TakeLocked(WindowHandle filter, WindowMessage& out) {
  // A filter window that is not, or no longer, in this queue gives kBadFilter rather than kNone,
  // so a pump stops waiting on it.
  if (!FilterValidLocked(filter)) return Take::kBadFilter;
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [filter](const Entry& e) { return Matches(e, filter); });
  if (it == entries_.end()) return Take::kNone;
  // Taking an expiry clears pending, so the next Expire of that timer may queue a new one.
  if (it->timer) {
    auto timer = timers_.find(TimerKey{it->msg.window, it->msg.wparam});
    if (timer != timers_.end()) timer->second.pending = false;
  } else {
    --posted_count_;
  }
  out = std::move(it->msg);
  entries_.erase(it);
  UpdateFdLocked();
  return Take::kTaken;
}

ThreadQueue::Take ThreadQueue::TakeNow(WindowHandle filter, WindowMessage& out) {
  std::lock_guard lock(mu_);
  return TakeLocked(filter, out);
}

ThreadQueue::Take ThreadQueue::TakeWait(WindowHandle filter, WindowMessage& out) {
  std::unique_lock lock(mu_);
  // Wakes on a matching entry or on the filter window's removal, so TakeLocked then returns kTaken
  // or kBadFilter, never kNone.
  cv_.wait(lock, [&] { return !FilterValidLocked(filter) || HasMatchLocked(filter); });
  return TakeLocked(filter, out);
}

WaitResult ThreadQueue::Wait(std::uint32_t timeout_ms, WindowHandle filter) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !FilterValidLocked(filter) || HasMatchLocked(filter); };
  // Any other value bounds the wait on the steady clock; 50 waits until 50 ms from now.
  if (timeout_ms == kInfiniteWait) {
    cv_.wait(lock, ready);
  } else {
    cv_.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeout_ms), ready);
  }
  // Both states are checked again after waking, since a timeout may coincide with a new message or
  // a removal: kFailed wins over kMessage, which wins over kTimeout. Nothing is taken.
  if (!FilterValidLocked(filter)) return WaitResult::kFailed;
  return HasMatchLocked(filter) ? WaitResult::kMessage : WaitResult::kTimeout;
}

std::optional<std::uint64_t> ThreadQueue::SetTimer(WindowHandle window, std::uintptr_t id,
                                                   std::uint32_t interval_ms) {
  std::lock_guard lock(mu_);
  if (windows_.count(window) == 0) return std::nullopt;
  const TimerKey key{window, id};
  // The first arming of a window and id pair creates a Timer that is not pending, with generation
  // 0.
  Timer& timer = timers_[key];
  // Re-arming restarts the interval, so an expiry of the old one is not delivered.
  if (timer.pending) {
    RemovePendingTimerLocked(key);
    timer.pending = false;
    UpdateFdLocked();
  }
  timer.interval_ms = interval_ms;
  // Each arming draws a new generation from a counter that starts at 1, so expiries scheduled for
  // an earlier arming see a mismatch in Expire.
  timer.generation = next_generation_++;
  return timer.generation;
}

void ThreadQueue::RemovePendingTimerLocked(const TimerKey& key) {
  // Expire queues only while pending is false, so at most one entry per timer exists and erasing
  // the first match removes it.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&key](const Entry& e) {
    return e.timer && e.msg.window == key.first && e.msg.wparam == key.second;
  });
  if (it != entries_.end()) entries_.erase(it);
}

bool ThreadQueue::KillTimer(WindowHandle window, std::uintptr_t id) {
  std::lock_guard lock(mu_);
  const TimerKey key{window, id};
  auto it = timers_.find(key);
  if (it == timers_.end()) return false;
  // The pending expiry goes with the timer, so a killed timer's message is never taken.
  if (it->second.pending) RemovePendingTimerLocked(key);
  timers_.erase(it);
  UpdateFdLocked();
  return true;
}

std::optional<Clock::time_point> ThreadQueue::Expire(WindowHandle window, std::uintptr_t id,
                                                     std::uint64_t generation,
                                                     Clock::time_point due) {
  bool was_empty = false;
  bool queued = false;
  Clock::time_point next;
  {
    std::lock_guard lock(mu_);
    auto it = timers_.find(TimerKey{window, id});
    // A killed timer, or one re-armed since this chain began, returns nullopt so the caller does
    // not reschedule.
    if (it == timers_.end() || it->second.generation != generation) return std::nullopt;
    Timer& timer = it->second;
    // While an expiry still waits in the deque, later ones merge into it; only the due time moves
    // on.
    if (!timer.pending) {
      timer.pending = true;
      was_empty = entries_.empty();
      WindowMessage msg;
      msg.window = window;
      msg.message = kMsgTimer;
      msg.wparam = id;
      entries_.push_back(Entry{std::move(msg), true});
      queued = true;
      UpdateFdLocked();
    }
    const auto interval = std::chrono::milliseconds(timer.interval_ms);
    const auto now = Clock::now();
    // Example: interval 100 ms and due 1000: at now 1030 next is 1100; at now 1250 next is 1350,
    // not 1100, 1200 and 1300.
    next = due + interval;
    // A late expiry (a busy or suspended process) does not bring a burst of catch-ups.
    if (next <= now) next = now + interval;
  }
  // A merged expiry queued nothing, so no waiter is woken.
  if (queued) cv_.notify_all();
  if (was_empty) CallWakeHook();
  return next;
}

int ThreadQueue::ReadinessFd() {
  std::lock_guard lock(mu_);
  if (fd_ < 0 && !ended_) {
    // Created on first request with count 0; if eventfd fails, fd_ stays -1 and a later call tries
    // again.
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    fd_signalled_ = false;
    UpdateFdLocked();
  }
  return fd_;
}

void ThreadQueue::UpdateFdLocked() {
  if (fd_ < 0) return;
  // fd_signalled_ tracks the counter, so the descriptor is touched only on a change: writing 1
  // makes it readable, and a read resets it to 0.
  const bool want = !entries_.empty();
  if (want == fd_signalled_) return;
  std::uint64_t value = 1;
  // Non-blocking; the counter is only ever 0 or 1, so neither call can fail but by a bug.
  const auto done = want ? ::write(fd_, &value, sizeof value) : ::read(fd_, &value, sizeof value);
  // If the call fails, the flag keeps its old value, so the next update tries again.
  if (done == static_cast<ssize_t>(sizeof value)) fd_signalled_ = want;
}

void ThreadQueue::SetWakeHook(std::function<void()> hook) {
  std::lock_guard hook_lock(hook_mu_);
  // hook_mu_ is held across the mu_ check below; the other paths take hook_mu_ only after
  // releasing mu_, so the two locks are never taken in the opposite order.
  hook_ = std::move(hook);
  bool waiting = false;
  {
    std::lock_guard lock(mu_);
    waiting = !entries_.empty();
  }
  if (waiting) RunHookLocked();
}

void ThreadQueue::CallWakeHook() {
  // hook_mu_ is recursive, so a hook that posts to this queue on the same thread may re-enter
  // here.
  std::lock_guard hook_lock(hook_mu_);
  RunHookLocked();
}

void ThreadQueue::RunHookLocked() {
  if (!hook_) return;
  // A copy, so the hook may replace itself; a throwing hook must not break a post.
  std::function<void()> hook = hook_;
  try {
    hook();
  } catch (...) {
  }
}

}  // namespace ostrel::platform::msgwin_detail
