// TZoThreadPoolManager: the alarm thread pool (unit ZoWinThreadPool).
//
// Lives on the thread that creates it. Schedule() may be called from any
// thread; everything else, and every OnWorkItemDone and OnError, runs on the
// creating thread (while it dispatches window messages, and inside
// WaitUntilIdle and Destroy).
//
// Exactly once: every item Schedule() accepted comes back once through
// OnWorkItemDone and is freed right after the handler returns (also when it
// raises, or when no handler is set) - completed, raised (4), refused by a
// limit (7), cancelled (6), refused by the system pool (5), or still pending
// when the pool is destroyed (6).
//
// Each item's class is its channel: while several channels use the pool, none
// holds more than an equal share of MaxPooled or of the waiting room, so one
// whose peer stalls cannot starve the rest (zo_tp_waiting_room.h).
//
// Destroy() cancels everything, waits up to MaxWaitOnTerminate seconds (0: no
// limit) for handed-over items to finish, then reports and frees everything
// left; no Execute starts after it returns. An item still inside Execute
// when the wait ends is left to its thread, which frees it when Execute
// returns; it is not reported, and OnError says how many there were.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "concurrency/zo_timezone.h"
#include "concurrency/zo_tp_core.h"
#include "concurrency/zo_tp_work_item.h"
#include "concurrency/zo_worker_pair.h"

namespace ostrel::concurrency {

inline constexpr std::int32_t kZoThreadPoolQueueSize = 10240;

class TZoThreadPoolManager {
 public:
  using WorkItemDoneEvent = std::function<void(TZoThreadPoolManager& sender, TZoTPWorkItem& item)>;
  using ErrorEvent =
      std::function<void(TZoThreadPoolManager& sender, std::int32_t code, const std::string& text)>;

  // Starts the manager thread; throws "TZoThreadPoolManager: failed to
  // create worker thread" when it does not start. The clock is for tests.
  explicit TZoThreadPoolManager(TZoClock& clock = SystemClock());
  ~TZoThreadPoolManager();  // Destroy(); exceptions of handlers are dropped
  TZoThreadPoolManager(const TZoThreadPoolManager&) = delete;
  TZoThreadPoolManager& operator=(const TZoThreadPoolManager&) = delete;

  WorkItemDoneEvent OnWorkItemDone;
  ErrorEvent OnError;

  // In effect at once, also while items run and wait (a raised MaxPooled lets
  // waiting items run; a lowered one lets no new run start until the count is
  // below it). Throw "TZoThreadPoolManager: Failed to set thread's <name>
  // parameter." once the pool is destroyed or its manager thread has ended.
  void SetMaxPooled(std::int32_t value);
  void SetMaxQueuedTime(std::int32_t seconds);
  void SetMaxQueueLength(std::int32_t value);
  void SetMaxWaitOnTerminate(std::int32_t seconds);

  // Takes the item and returns its ID (1, 2, 3 ...): it runs now, waits, or
  // is refused at once (status 7, "Execution queue is too long."), so what
  // the pool holds never exceeds MaxPooled running plus MaxQueueLength
  // waiting. Throws, leaving the item with the caller, when the pool has
  // been destroyed or its manager thread has ended. The item may be freed
  // before this returns.
  template <typename Item>
  requires std::derived_from<Item, TZoTPWorkItem> std::int32_t Schedule(
      std::unique_ptr<Item>&& item, std::uint8_t options = 0) {
    const std::int32_t id = ScheduleItem(item.get(), options);
    (void)item.release();  // the pool owns it now; it is not touched again here
    return id;
  }

  // Schedules several items at once, each exactly as Schedule would (its ID,
  // then run, wait or refusal), in one pass through the pool's lock and with
  // at most one wake: the IDs, in the items' order. On return `items` is
  // empty; when it throws (as Schedule does) every item is left in it.
  std::vector<std::int32_t> ScheduleBatch(std::vector<std::unique_ptr<TZoTPWorkItem>>&& items,
                                          std::uint8_t options = 0);

  // Items inside Execute right now.
  std::int32_t ExecutingCount() const;
  // Scheduled items not yet reported (waiting, handed over, executing, or
  // done and not yet delivered).
  std::int64_t OutstandingCount() const;

  // Cancels every waiting and running item at once (waiting ones are
  // reported, newest first); 0, or 1 once the manager thread has ended.
  std::uint8_t CancelAll();
  // Cancels the item with this ID, waiting or running.
  std::uint8_t Cancel(std::int32_t id);

  // Pumps the calling (creating) thread's messages until no item is
  // outstanding or timeout_ms has passed (kInfinite: no limit). True when
  // idle. A quit message met meanwhile is posted again before it returns.
  bool WaitUntilIdle(std::uint32_t timeout_ms);

  void Destroy();
  bool Destroyed() const { return destroyed_.load(); }

  TZoWorkerPairOwner& Owner() { return *owner_; }

 private:
  std::int32_t ScheduleItem(TZoTPWorkItem* item, std::uint8_t options);
  // Gives the item its ID and the pool's names, and registers it.
  void Prepare(TZoTPWorkItem& item, std::int32_t id, std::uint8_t options, TDateTime now,
               std::int64_t now_ms);
  void CheckLimitTaken(const char* name) const;
  void Deliver(std::uint32_t handle);
  void Deliver(TZoTPWorkItem* item);
  void DeliverBacklog();
  void ReportError(std::int32_t code, const std::string& text);

  TZoClock& clock_;
  std::atomic<std::int32_t> last_id_{0};
  std::atomic<bool> destroyed_{false};
  std::shared_ptr<TZoTPCore> core_;
  std::unique_ptr<TZoWorkerPairOwnerFriend> owner_;
  std::unique_ptr<platform::MessageWindow> backlog_window_;
};

// The done event's type by its library name. The pool's OnError has the shape
// of TZoErrorEvent with the pool as its sender.
using TZoWorkItemDoneEvent = TZoThreadPoolManager::WorkItemDoneEvent;

}  // namespace ostrel::concurrency
