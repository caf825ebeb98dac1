// The in-process state one alarm thread pool shares between its creating
// thread, its manager thread and the system pool threads running its items.
//
// Held by shared_ptr: a run queued on the system pool keeps it alive, so a
// run that starts after the pool is gone finds it and leaves the item alone.
// - `lock` guards every item's run state, the in-flight set and `closed`;
//   it also orders the Pooled count against the end of each run.
// - `gate` orders posts into the Control queue (shared) against the manager
//   thread's end (exclusive): once `manager_gone` is set, nothing more is
//   posted, so nothing is left unread in the queue. Ended runs reach the
//   manager through `finished` under `lock`, or the backlog once it is gone.
// - Done notifications that cannot go through the Response queue are kept in
//   the backlog and announced to the creating thread by one window message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "concurrency/zo_counter.h"
#include "concurrency/zo_timezone.h"
#include "concurrency/zo_tp_work_item.h"
#include "platform/msgwin/msgwin.h"

namespace ostrel::concurrency {

// HandOver's result when the pool's destruction has begun.
inline constexpr std::uint32_t kZoHandOverClosed = 0xFFFFFFFFu;

// Window message of the pool's backlog window.
inline constexpr std::uint32_t kZoBacklogNotification = platform::kMsgUser + 1;

struct TZoTPCore {
  TZoTPCore(TZoClock& clock, const std::string& pair_name);

  TZoClock& clock;
  std::string control_queue_name;
  std::int32_t queue_size = 0;
  std::string worker_pair_name;

  // Counters shared by name (W + "/ThreadPoolQueue/Counters/...").
  TZoCounter executing;
  TZoCounter pooled;
  TZoCounter queued;

  std::mutex lock;
  std::condition_variable run_ended;
  std::unordered_map<std::uint32_t, TZoTPWorkItem*> in_flight;  // handed over or running
  bool closed = false;       // destruction began: no run starts any more
  bool orphan_runs = false;  // destruction stopped waiting: a run that ends frees its item

  std::shared_mutex gate;
  std::atomic<bool> manager_gone{false};

  std::atomic<std::int64_t> outstanding{0};  // scheduled, not yet delivered
  std::atomic<std::int32_t> max_wait_on_terminate{30};

  // Queues `item` on the system pool; 0 or the system's error code. On
  // failure the item is back in kScheduled (or kClaimed when Destroy took it
  // meanwhile: then *claimed is set and the caller must not report it).
  std::uint32_t HandOver(TZoTPWorkItem& item, std::uint32_t flags, bool* claimed);

  // Runs that ended, for the manager thread (its message 7, kept in
  // process: a queue round trip per item buys nothing between threads).
  std::vector<std::uint32_t> TakeFinished();
  // The manager's wake event, or 0 once the manager has ended.
  void SetManagerWake(platform::ObjectHandle event);

  // Keeps a done notification for the creating thread.
  void PushDone(std::uint32_t handle);
  std::vector<std::uint32_t> TakeBacklog();
  void SetBacklogWindow(platform::WindowHandle window);

  void ExecutingChanged(int delta);

 private:
  static void RunOnSystemPool(const std::shared_ptr<TZoTPCore>& core, std::uint32_t handle);
  void EndRun(TZoTPWorkItem& item);

  std::weak_ptr<TZoTPCore> self_;
  std::vector<std::uint32_t> finished_;                          // guarded by lock
  platform::ObjectHandle manager_wake_ = platform::kNullHandle;  // guarded by lock
  friend std::shared_ptr<TZoTPCore> MakeTZoTPCore(TZoClock& clock, const std::string& pair_name);

  std::mutex backlog_lock_;
  std::vector<std::uint32_t> backlog_;
  bool backlog_announced_ = false;
  platform::WindowHandle backlog_window_ = platform::kNoWindow;
};

std::shared_ptr<TZoTPCore> MakeTZoTPCore(TZoClock& clock, const std::string& pair_name);

// Names of the pool's shared objects under the pair name W.
std::string ZoCounterName(const std::string& pair_name, const char* counter);

}  // namespace ostrel::concurrency
