// The in-process state one alarm thread pool shares between its creating
// thread, the threads that schedule, its manager thread and the system pool
// threads running its items.
//
// Held by shared_ptr: a run queued on the system pool keeps it alive, so a
// run that starts after the pool is gone finds it and leaves the item alone.
// - Admit decides at once, on the scheduling thread, whether an item runs,
//   waits (the waiting room, bounded by MaxQueueLength) or is refused; no
//   inbox holds items ahead of that decision. An item that runs joins the
//   ready list; a loop is queued on the system pool (which wakes an idle
//   thread only) just when no queued or idle loop will reach the item and
//   fewer loops than processors exist, so under a flood Schedule is a short
//   critical section and nothing more.
// - A loop runs ready items (the channel with the fewest items executing
//   first), then the next waiting item that may run, on the same thread,
//   until there is none: no manager round trip, and under load no wake per
//   item; one pass through the lock ends a run and takes the next. A loop
//   freed by a quick channel takes that channel's next item before a stuck
//   channel's. The last loop without an item spins kLingerUs for the next
//   before it ends, while spins find items: after two spins in a row that
//   found none (items come slower than that), only one in kLingerProbe
//   spins, until one finds an item again. The scheduling thread never starts threads itself
//   beyond the system pool's own few. A channel with ready items and no run
//   of its own gets a loop at once even when every loop is inside another
//   channel's runs (a stalled peer's). When items are ready and no loop has
//   taken one for kStarveMs (every loop inside a slow run), the manager
//   thread queues loops for the ready items no loop will reach; the system
//   pool starts threads for them while its workers stay busy. Loops (queued or running) never
//   outnumber the claimed items plus the lingering one, so threads stay within MaxPooled and a few,
//   however loaded the machine.
// - The inbox carries the manager thread's messages (cancel all, cancel
//   one, a missing system pool), in order; once the manager has closed it,
//   posts fail. The manager refuses waiting items past MaxQueuedTime and
//   hands over what a raised limit or a lapsed share lets run.
// - `lock` guards the waiting room, every item's run state, the in-flight
//   set, `closed` and `ended`.
// - Done items for the creating thread wait in the backlog; the first one
//   of a batch posts one window message, which delivers the whole batch.
//   While the manager thread ticks (it watches a busy pool every kStarveMs)
//   the tick posts that message instead, so a stream of items wakes the
//   creating thread once per tick, not once per few items.
// - The Executing, Pooled and Queued counts are atomics for readers
//   outside the lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "concurrency/zo_short_lock.h"
#include "concurrency/zo_timezone.h"
#include "concurrency/zo_tp_waiting_room.h"
#include "concurrency/zo_tp_work_item.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/msgwin/msgwin.h"

namespace ostrel::concurrency {

// How long the last loop without an item spins for the next one before it
// ends: a steady stream then finds a loop without a wake.
inline constexpr int kLingerUs = 20;
// After spins that found nothing, one chance in this many to spin.
inline constexpr int kLingerProbe = 16;

// How many ready items one running loop that is not inside a run is counted
// to take, one after another, before another loop is queued for them. A
// quick item (a forward) takes a few microseconds, so a stream's chunks run
// on one or two threads, each woken once per chunk; items that outpace them
// pile up past this and bring more loops, slow ones the starvation watch.
inline constexpr int kItemsPerLoop = 128;
// The same for a loop queued whose thread has not started it yet: it comes
// only after a wake, so fewer items wait for it.
inline constexpr int kItemsPerNewLoop = 64;

// How long ready items may find every loop inside a run before the manager
// thread starts more loops.
inline constexpr std::int64_t kStarveMs = 2;

// How long the manager keeps watching a pool that went quiet.
inline constexpr std::int64_t kWatchHoldMs = 100;

// Inbox message: the system pool is missing; the manager thread ends with this error.
inline constexpr std::uint32_t kZoTPMsgSystemPoolMissing = 9;
inline constexpr const char* kZoSystemPoolMissingText = "QueueUserWorkItem is not available";

// Window message of the pool's backlog window.
inline constexpr std::uint32_t kZoBacklogNotification = platform::kMsgUser + 1;

struct TZoTPCore {
  TZoTPCore(TZoClock& clock, const std::string& pair_name);

  // One message for the manager thread.
  struct Message {
    std::uint32_t id = 0;
    TZoTPWorkItem* item = nullptr;  // id 1
    std::string text;               // the decimal value of ids 2 to 5 and 8; the error of 9
  };

  TZoClock& clock;
  // Shared with every item, which names them without a copy of its own.
  std::shared_ptr<const std::string> control_queue_name;
  std::int32_t queue_size = 0;
  std::shared_ptr<const std::string> worker_pair_name;

  std::atomic<std::int32_t> executing{0};  // inside Execute
  std::atomic<std::int32_t> pooled{0};     // handed over, run not ended
  std::atomic<std::int32_t> unstarted{0};  // handed over, run not begun
  std::atomic<std::int32_t> queued{0};     // waiting for room

  TZoShortLock lock;
  TZoTPWaitingRoom room;
  std::condition_variable_any run_ended;
  // Handed over or running, with the token of its run (the manager's
  // running list).
  using InFlightMap = std::unordered_map<TZoTPWorkItem*, std::uint64_t>;
  InFlightMap in_flight;
  bool closed = false;       // destruction began: no run starts any more
  bool ended = false;        // the manager thread ended or is ending: nothing is admitted
  bool orphan_runs = false;  // destruction stopped waiting: a run that ends frees its item

  std::atomic<std::int64_t> outstanding{0};  // scheduled, not yet delivered
  // Items taken off the pool's books under the lock whose report is not yet
  // in the backlog: destruction waits for them before it delivers the backlog.
  std::atomic<std::int64_t> reporting{0};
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

  // Any thread: runs, keeps or refuses a scheduled item (refusals and
  // failed hand-overs are reported at once). False, leaving the item
  // untouched, when the pool takes no more items.
  bool Admit(TZoTPWorkItem& item);
  // The same for several items, in their order, in one pass through the
  // lock and with at most one wake; false, leaving all of them untouched,
  // when the pool takes no more items.
  bool AdmitBatch(std::span<TZoTPWorkItem* const> items);

  // The limits, in effect at once; a raised one lets waiting items run.
  void SetMaxPooled(std::int32_t value);
  void SetMaxQueueLength(std::int32_t value);
  void SetMaxQueuedTime(std::int32_t seconds);

  // Manager thread: refuses waiting items past MaxQueuedTime, hands over
  // those that may run; milliseconds until the next check (kInfinite: none).
  std::uint32_t Dispatch();
  // Any thread: cancels running items with this ID (-1: all) and reports
  // waiting ones cancelled, newest first.
  void CancelItems(std::int32_t id);
  // Manager thread at its end: nothing is admitted any more; returns the
  // waiting items, newest first.
  std::vector<TZoTPWorkItem*> EndAdmission();

  // Keeps a done item for the creating thread.
  void PushDone(TZoTPWorkItem* item);
  // Reports an item that never ran as cancelled (status 6).
  void PushCanceled(TZoTPWorkItem* item);
  std::vector<TZoTPWorkItem*> TakeBacklog();
  void SetBacklogWindow(platform::WindowHandle window);
  // Manager thread: posts the window message for done items left to its tick.
  void AnnounceBacklog();
  // Manager thread at its end: its ticks stop, so done items are announced
  // by whoever pushes them again.
  void StopTicks();

  void ExecutingChanged(int delta) { executing.fetch_add(delta); }

 private:
  // What admitting items under the lock leaves to do after it.
  struct Admitted {
    std::vector<TZoTPWorkItem*> refused;  // "Execution queue is too long."
    bool ready = false;                   // an item joined the ready list
    bool wake = false;                    // the manager must look again
  };
  // Under lock: runs, keeps or refuses one item.
  void AdmitLocked(TZoTPWorkItem& item, std::int64_t now_ms, Admitted& admitted);
  // Outside the lock: starts the loops and reports what admission left.
  void FinishAdmission(int loops, const Admitted& admitted);
  // A system pool thread's loop over ready and waiting items.
  static void RunLoop(const std::shared_ptr<TZoTPCore>& core);
  // What a loop without an item does: end, look again once its reports are
  // out, or wait briefly and look again (as the lingering loop).
  enum class Then { kEnd, kAgain, kLinger };
  // Ends the run of `finished` (when not null) and returns the next item
  // this loop runs (marked running), or null and what the loop does then.
  // `first`: the loop's first look, on its new thread; `may_linger`: the
  // loop may become the lingering one when it finds nothing.
  TZoTPWorkItem* TakeNext(TZoTPWorkItem* finished, bool lingered, Then* then, bool first = false,
                          bool may_linger = true);
  // Under lock: the run of `item` ended; true when the item is the loop's to free.
  bool EndRunLocked(TZoTPWorkItem& item);
  // Under lock: the item is handed over; its token.
  std::uint64_t ClaimRunLocked(TZoTPWorkItem& item, TZoTPWorkItem::RunState state);
  // Under lock: a claimed item joins the ready list.
  void ReadyLocked(TZoTPWorkItem& item);
  // Under lock: how many loops to start so each claimed item has one.
  int LoopsNeededLocked();
  // Under lock (manager thread): loops to start for ready items no loop will
  // reach, when no loop has taken one for kStarveMs; shortens *check_ms
  // while that may come.
  int StarvedLoopsLocked(std::int64_t now_ms, std::int64_t* check_ms);
  // Under lock: the next ready item by channel, fewest executing first.
  bool PopReadyLocked(TZoTPWorkItem** item, std::uint64_t* token);
  std::vector<std::pair<TZoTPWorkItem*, std::uint64_t>> TakeAllReadyLocked();
  // Queues loops on the system pool; when none can run, reports the ready items.
  void StartLoops(int count);
  void Refuse(const std::vector<TZoTPWorkItem*>& items, const char* text);
  void CountWaitingLocked() { queued.store(static_cast<std::int32_t>(room.WaitingCount())); }
  // Under lock: n items leave the books, to be reported after it; Reported
  // once they are in the backlog.
  void Reporting(std::size_t n) {
    if (n != 0) reporting.fetch_add(static_cast<std::int64_t>(n));
  }
  void Reported(std::size_t n) {
    if (n != 0) reporting.fetch_sub(static_cast<std::int64_t>(n));
  }
  void WakeManager();

  std::weak_ptr<TZoTPCore> self_;
  // Guarded by lock: map nodes of ended runs, reused by the next claims.
  static constexpr std::size_t kSpareNodes = 1024;
  std::vector<InFlightMap::node_type> spare_nodes_;
  std::uint64_t next_token_ = 0;  // guarded by lock
  std::uint64_t arrivals_ = 0;    // guarded by lock
  // Guarded by lock: claimed items no loop has taken yet, with their
  // tokens, by channel; the items inside Execute by channel.
  struct Ready {
    TZoTPWorkItem* item;
    std::uint64_t token;
  };
  std::vector<std::deque<Ready>> ready_;
  std::vector<int> executing_by_channel_;
  std::size_t ready_count_ = 0;
  int loops_ = 0;                   // loops queued or running
  int executing_loops_ = 0;         // loops inside an item
  int starting_loops_ = 0;          // loops queued whose thread has not taken an item yet
  std::int64_t last_take_ms_ = 0;   // steady clock: a loop last took an item (while watching)
  std::int64_t watch_busy_ms_ = 0;  // steady clock: the watch last saw the pool busy
  bool lingering_ = false;          // one loop spins briefly for the next item
  int linger_misses_ = 0;           // spins in a row that found no item
  // Under lock: whether this chance to spin is taken; after misses, one
  // chance in kLingerProbe is.
  bool LingerPaysLocked() {
    if (linger_misses_ < 2) return true;
    if (++linger_misses_ < 2 + kLingerProbe) return false;
    linger_misses_ = 2;  // this chance probes
    return true;
  }
  bool starve_watch_ = false;  // the manager checks for stuck loops
  bool starve_wake_ = false;   // ... and must be woken to begin
  bool stop_ticks_ = false;    // the watch ended: the manager stops ticking
  platform::ObjectHandle manager_wake_ = platform::kNullHandle;  // guarded by lock
  friend std::shared_ptr<TZoTPCore> MakeTZoTPCore(TZoClock& clock, const std::string& pair_name);

  std::mutex inbox_lock_;
  std::vector<Message> inbox_;
  bool inbox_closed_ = false;
  platform::ObjectHandle inbox_wake_ = platform::kNullHandle;  // guarded by inbox_lock_

  std::mutex backlog_lock_;
  std::vector<TZoTPWorkItem*> backlog_;
  bool backlog_announced_ = false;
  bool backlog_deferred_ = false;  // done items wait for the manager's tick
  platform::WindowHandle backlog_window_ = platform::kNoWindow;
  // The manager ticks (starve_watch_ on): PushDone leaves announcing to it.
  std::atomic<bool> ticking_{false};
  // The window message is posted under backlog_lock_.
  void AnnounceLocked();
};

std::shared_ptr<TZoTPCore> MakeTZoTPCore(TZoClock& clock, const std::string& pair_name);

}  // namespace ostrel::concurrency
