// The process's system thread pool: the place where queued work items run.
//
// Contract:
// - Queue() never runs the work on the calling thread and never waits for a
//   worker; it returns 0 when the work is queued, else a Windows error code
//   and the work is dropped without running.
// - Elastic, up to kMaxWorkers, each with a 1 MiB stack, ending after
//   IdleTimeout() without work. Queued work wakes one idle worker, which
//   wakes the next while work is left, so a burst never wakes them all at
//   once. The worker that went idle last is woken first: its caches and
//   processor are the warmest, and the others stay asleep until they end.
//   Without an idle worker a new one starts at once while there are fewer
//   than the processors (or the work is flagged long); beyond that, new
//   workers start only when queued work is waiting and no worker has
//   started any work for StarvationDelay() - every one is blocked - so a
//   flood of short items is served by few threads, never hundreds. Work
//   flagged kWtRunAtOnce goes first and starts a thread at once.
// - Every exception a work function raises is caught and dropped.
// - The pool lives for the whole process; it is never destroyed. Besides
//   its workers it has one thread of its own, the starvation monitor.
// Test hooks let a test make the pool look absent, make Queue() fail, and hold
// queued work back behind a pause gate.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel::platform {

// Flags of Queue(); accepted and recorded, every worker serves every kind.
inline constexpr std::uint32_t kWtExecuteInIoThread = 0x1;
inline constexpr std::uint32_t kWtExecuteLongFunction = 0x10;
// Our own: the work goes before what is queued, and without an idle worker
// a thread starts for it at once, also past kMaxWorkers (by at most
// kRunAtOnceWorkers): for work that must not wait behind stuck workers.
inline constexpr std::uint32_t kWtRunAtOnce = 0x1000000;

class SystemThreadPool {
 public:
  static constexpr std::size_t kMaxWorkers = 512;
  static constexpr std::size_t kRunAtOnceWorkers = 32;
  static constexpr std::size_t kStackBytes = 1024 * 1024;

  // The one pool of the process.
  static SystemThreadPool& Instance();

  // False while a test pretends the pool's entry point is missing.
  bool Available() const;

  // Queues `work`; 0 on success, else a Windows error code (8 when no worker
  // can be started, or the code set by SetQueueFailureForTesting).
  std::uint32_t Queue(std::function<void()> work, std::uint32_t flags = 0);

  std::chrono::milliseconds IdleTimeout() const;
  void SetIdleTimeout(std::chrono::milliseconds timeout);
  static constexpr std::chrono::microseconds StarvationDelay() {
    return std::chrono::microseconds(1000);
  }

  // Figures for tests and benchmarks.
  std::size_t WorkerCount() const;
  std::size_t IdleWorkerCount() const;
  std::size_t PendingCount() const;

  // Test hooks.
  void SetAvailableForTesting(bool available);
  void SetQueueFailureForTesting(std::uint32_t error_code);  // 0: Queue works again
  void PauseForTesting();  // queued work waits; running work goes on
  void ResumeForTesting();

 private:
  SystemThreadPool();
  bool StartWorkerLocked();
  bool StartThreadLocked(void* (*main)(void*), std::size_t stack_bytes);
  static void* WorkerMain(void* self);
  static void* MonitorMain(void* self);
  void WorkerLoop();
  void MonitorLoop();

  // One per worker, kept for the life of the process (a late notify never
  // meets a freed one); a worker that ends leaves its node to the next.
  struct Sleeper {
    std::condition_variable wake;
    bool woken = false;  // told to wake (popped off idle_stack_)
  };
  Sleeper* TakeSleeperLocked();
  // The idle worker on top of the stack, told to wake; null when none is idle.
  Sleeper* PopIdleLocked();
  // Every idle worker looks again (a changed time-out, the gate opened).
  void WakeAllLocked();

  mutable std::mutex mutex_;
  std::uint64_t wake_all_ = 0;                      // bumped by WakeAllLocked
  std::vector<std::unique_ptr<Sleeper>> sleepers_;  // every node made
  std::vector<Sleeper*> spare_sleepers_;            // nodes of ended workers, and made ahead
  std::size_t unclaimed_sleepers_ = 0;              // spare nodes kept for workers starting
  std::vector<Sleeper*> idle_stack_;                // idle workers, last idle on top
  std::deque<std::function<void()>> pending_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  std::uint64_t started_work_ = 0;       // items taken by workers so far
  std::atomic<std::size_t> in_work_{0};  // workers inside a work function
  std::size_t eager_workers_;            // started without waiting: the processors
  bool monitor_started_ = false;
  std::condition_variable starving_;
  bool monitor_idle_ = false;  // the monitor waits for queued work, not a check's delay
  bool available_ = true;
  bool paused_ = false;
  std::uint32_t failure_code_ = 0;
  std::chrono::milliseconds idle_timeout_{10000};
};

// Holds the pool's pause gate for a scope (tests).
class ScopedSystemPoolPause {
 public:
  ScopedSystemPoolPause() { SystemThreadPool::Instance().PauseForTesting(); }
  ~ScopedSystemPoolPause() { SystemThreadPool::Instance().ResumeForTesting(); }
  ScopedSystemPoolPause(const ScopedSystemPoolPause&) = delete;
  ScopedSystemPoolPause& operator=(const ScopedSystemPoolPause&) = delete;
};

}  // namespace ostrel::platform
