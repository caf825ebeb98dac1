// The process's timer thread: turns timer deadlines into expiries of thread queues.
//
// Internal to the message-window layer. One thread per process, started on first use
// and kept for the life of the process. It holds queues weakly, so a thread that ends
// takes its timers with it; entries of killed or re-armed timers are dropped when due.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/msgwin/thread_queue.h"

namespace ostrel::platform::msgwin_detail {

class TimerService {
 public:
  static TimerService& Instance();

  void Schedule(Clock::time_point due, std::weak_ptr<ThreadQueue> queue, WindowHandle window,
                std::uintptr_t id, std::uint64_t generation);

 private:
  struct Item {
    Clock::time_point due;
    std::weak_ptr<ThreadQueue> queue;
    WindowHandle window;
    std::uintptr_t id;
    std::uint64_t generation;
  };
  struct Later {
    bool operator()(const Item& a, const Item& b) const { return a.due > b.due; }
  };

  TimerService();
  void Run() noexcept;

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Item, std::vector<Item>, Later> items_;
  std::thread thread_;
};

}  // namespace ostrel::platform::msgwin_detail
