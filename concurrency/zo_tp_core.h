// The in-process state one alarm thread pool shares between its creating
// thread, its manager thread and the system pool threads running its items.
//
// Held by shared_ptr: a run queued on the system pool keeps it alive, so a
// run that starts after the pool is gone finds it and leaves the item alone.
// - The inbox carries the pool's messages to the manager thread, in the
//   order they were posted (the Control queue's table: 1 schedule, 2 to 5
//   the limits, 6 cancel all, 8 cancel one). A post is an append and, when
//   the inbox was empty, one wake of the manager; it never waits for room.
//   Once the manager has closed the inbox, posts fail and queue nothing.
// - `lock` guards every item's run state, the in-flight set and `closed`.
//   A run that ends reports its item straight to the backlog, and wakes the
//   manager only when items wait for the room it leaves.
// - Done items for the creating thread wait in the backlog; the first one
//   of a batch posts one window message, which delivers the whole batch.
// - The Executing, Pooled and Queued counts are atomics: the manager reads
//   Pooled for every hand-over and the runs change it from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "concurrency/zo_timezone.h"
#include "concurrency/zo_tp_work_item.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/msgwin/msgwin.h"

namespace ostrel::concurrency {

// HandOver's result when the pool's destruction has begun.
inline constexpr std::uint32_t kZoHandOverClosed = 0xFFFFFFFFu;

// Window message of the pool's backlog window.
inline constexpr std::uint32_t kZoBacklogNotification = platform::kMsgUser + 1;

struct TZoTPCore {
  TZoTPCore(TZoClock& clock, const std::string& pair_name);

  // One message for the manager thread.
  struct Message {
    std::uint32_t id = 0;
    TZoTPWorkItem* item = nullptr;  // id 1
    std::string text;               // the decimal value of ids 2 to 5 and 8
  };

  TZoClock& clock;
  std::string control_queue_name;
  std::int32_t queue_size = 0;
  std::string worker_pair_name;

  std::atomic<std::int32_t> executing{0};  // inside Execute
  std::atomic<std::int32_t> pooled{0};     // handed over, run not ended
  std::atomic<std::int32_t> unstarted{0};  // handed over, run not begun
  std::atomic<std::int32_t> queued{0};     // waiting for room

  std::mutex lock;
  std::condition_variable run_ended;
  // Handed over or running, with the token of its run (the manager's
  // running list).
  std::unordered_map<TZoTPWorkItem*, std::uint64_t> in_flight;
  bool closed = false;       // destruction began: no run starts any more
  bool orphan_runs = false;  // destruction stopped waiting: a run that ends frees its item

  std::atomic<std::int64_t> outstanding{0};  // scheduled, not yet delivered
  std::atomic<std::int32_t> max_wait_on_terminate{30};

  // Appends to the inbox; false when the manager has ended.
  bool Post(Message message);
  std::vector<Message> TakePosted();
  // The manager ends: later posts fail. Returns what was still posted.
  std::vector<Message> CloseInbox();
  bool InboxClosed();

  // The event that wakes the manager (its inbox; a run that ends while
  // items wait for room), or 0 once it has ended.
  void SetManagerWake(platform::ObjectHandle event);

  // Queues `item` on the system pool; 0 or the system's error code. On
  // failure the item is back in kScheduled (or kClaimed when Destroy took it
  // meanwhile: then *claimed is set and the caller must not report it).
  std::uint32_t HandOver(TZoTPWorkItem& item, std::uint32_t flags, bool* claimed);

  // Keeps a done item for the creating thread.
  void PushDone(TZoTPWorkItem* item);
  std::vector<TZoTPWorkItem*> TakeBacklog();
  void SetBacklogWindow(platform::WindowHandle window);

  void ExecutingChanged(int delta) { executing.fetch_add(delta); }

 private:
  static void RunOnSystemPool(const std::shared_ptr<TZoTPCore>& core, TZoTPWorkItem* item,
                              std::uint64_t token);
  void EndRun(TZoTPWorkItem& item);
  void WakeManager();

  std::weak_ptr<TZoTPCore> self_;
  std::uint64_t next_token_ = 0;                                 // guarded by lock
  platform::ObjectHandle manager_wake_ = platform::kNullHandle;  // guarded by lock
  friend std::shared_ptr<TZoTPCore> MakeTZoTPCore(TZoClock& clock, const std::string& pair_name);

  std::mutex inbox_lock_;
  std::vector<Message> inbox_;
  bool inbox_closed_ = false;
  platform::ObjectHandle inbox_wake_ = platform::kNullHandle;  // guarded by inbox_lock_

  std::mutex backlog_lock_;
  std::vector<TZoTPWorkItem*> backlog_;
  bool backlog_announced_ = false;
  platform::WindowHandle backlog_window_ = platform::kNoWindow;
};

std::shared_ptr<TZoTPCore> MakeTZoTPCore(TZoClock& clock, const std::string& pair_name);

}  // namespace ostrel::concurrency
