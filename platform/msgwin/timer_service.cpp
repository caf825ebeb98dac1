#include "platform/msgwin/timer_service.h"

#include <utility>

namespace ostrel::platform::msgwin_detail {

TimerService& TimerService::Instance() {
  // Never destroyed: timers may be used until the very end of the process.
  static TimerService* const service = new TimerService();
  return *service;
}

TimerService::TimerService() : thread_([this] { Run(); }) {}

void TimerService::Schedule(Clock::time_point due, std::weak_ptr<ThreadQueue> queue,
                            WindowHandle window, std::uintptr_t id, std::uint64_t generation) {
  {
    std::lock_guard lock(mu_);
    items_.push(Item{due, std::move(queue), window, id, generation});
  }
  cv_.notify_one();
}

void TimerService::Run() noexcept {
  std::unique_lock lock(mu_);
  for (;;) {
    try {
      if (items_.empty()) {
        cv_.wait(lock);
        continue;
      }
      // A copy: the heap may move while the lock is released by the wait.
      const Clock::time_point due = items_.top().due;
      if (due > Clock::now()) {
        cv_.wait_until(lock, due);
        continue;
      }
      Item item = items_.top();
      items_.pop();
      lock.unlock();
      std::optional<Clock::time_point> next;
      if (auto queue = item.queue.lock()) {
        next = queue->Expire(item.window, item.id, item.generation, item.due);
      }
      lock.lock();
      if (next) {
        item.due = *next;
        items_.push(std::move(item));
      }
    } catch (...) {
      // Out of memory while rescheduling: that timer stops; the thread goes on.
      if (!lock.owns_lock()) lock.lock();
    }
  }
}

}  // namespace ostrel::platform::msgwin_detail
