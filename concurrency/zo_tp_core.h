// The in-process state one alarm thread pool shares between its creating
// thread, the threads that schedule, its manager thread and the system pool
// threads running its items.
//
// Held by shared_ptr: a run queued on the system pool keeps it alive, so a
// run that starts after the pool is gone finds it and leaves the item alone.
//
// Contract:
// - Admit decides at once, on the scheduling thread, whether an item runs
//   (joins the ready list), waits (the waiting room, bounded by
//   MaxQueueLength) or is refused.
// - A loop on a system pool thread runs ready items (the channel with the
//   fewest items executing first), then waiting items that may run, on the
//   same thread, until none is left. Loops never outnumber the claimed items
//   plus one lingering loop, so threads stay within MaxPooled and a few.
//   No exception leaves a loop: a loop that cannot be queued (no memory)
//   leaves its ready items to the loops there are and the manager's watch.
// - The books (waiting room, ready lines, in-flight list, done backlog) are
//   lists threaded through the items (zo_tp_item_list.h): nothing under the
//   lock allocates, so no allocation failure leaves a loop counted or an
//   item off the books and unreported.
// - The manager thread sleeps until something is due: the oldest waiting
//   item's deadline or a share that frees, the stuck-loop watch (only while
//   items are ready and no loop took one; whichever thread begins the watch
//   makes sure the manager ticks for it), and the announcement of done
//   items (only while some wait to be announced). With nothing due it
//   waits without a time-out; a pool whose alarms hang on a silent peer
//   costs no wake-ups.
// - Done items for the creating thread wait in the backlog; one window
//   message at a time announces the whole backlog, at most one per
//   kAnnounceMs while the manager thread runs.
// - `lock` guards the waiting room, every item's run state, the ready and
//   in-flight lists, `closed` and `ended`.
// - The Executing, Pooled and Queued counts are atomics for readers
//   outside the lock.
//
// The wake policy from receipt to send, each wait and its reason, is set
// out in docs/alarm-wakes.md; its constants are here and in the stage and
// system pool headers it names.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "concurrency/zo_short_lock.h"
#include "concurrency/zo_timezone.h"
#include "concurrency/zo_tp_item_list.h"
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
// pile up past this and bring more loops, slow ones the stuck-loop watch.
inline constexpr int kItemsPerLoop = 128;
// The same for a loop queued whose thread has not started it yet: it comes
// only after a wake, so fewer items wait for it.
inline constexpr int kItemsPerNewLoop = 64;

// How long ready items may find every loop inside a run before the manager
// thread starts more loops; also the watch's tick while items stay ready.
inline constexpr std::int64_t kStarveMs = 2;

// Done items are announced to the creating thread at most this often while
// the manager thread runs: a stream wakes that thread once per interval,
// not once per few items.
inline constexpr std::int64_t kAnnounceMs = 2;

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
  // Handed over or running (the manager's running list).
  TZoTPItemList in_flight;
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
  // those that may run, watches for stuck loops and announces done items;
  // milliseconds until something is due (kInfinite: nothing).
  std::uint32_t Dispatch();
  // Any thread: cancels running items with this ID (-1: all) and reports
  // waiting ones cancelled, newest first.
  void CancelItems(std::int32_t id);
  // Manager thread at its end: nothing is admitted any more; the waiting
  // items, newest first, go to `left`.
  void EndAdmission(TZoTPItemList& left);
  // Destruction, under lock with `closed` set: every handed-over item whose
  // run has not begun is taken back into `claimed` (state kClaimed).
  void TakeBackHandedOverLocked(TZoTPItemList& claimed);

  // Keeps a done item (off every list of the books) for the creating thread.
  void PushDone(TZoTPWorkItem* item);
  // Reports an item that never ran as cancelled (status 6).
  void PushCanceled(TZoTPWorkItem* item);
  TZoTPItemList TakeBacklog();
  void SetBacklogWindow(platform::WindowHandle window);
  // Manager thread at its end: nobody keeps the announcement's cadence any
  // more, so what waits is announced now, and later items at once.
  void StopTicks();

  void ExecutingChanged(int delta) { executing.fetch_add(delta); }

 private:
  // Loops to queue, asked for under the lock and started after it.
  struct LoopStart {
    int count = 0;
    // A channel with no run of its own waits for them: they go first and
    // start a thread without waiting for the system pool's watch.
    bool at_once = false;
    // The stuck-loop watch began: the manager must tick within kStarveMs.
    bool watch_began = false;
  };
  // What admitting items under the lock leaves to do after it.
  struct Admitted {
    TZoTPItemList refused;  // "Execution queue is too long."
    TZoTPItemList expired;  // "Maximum wait time exceeded."
    bool ready = false;     // an item joined the ready list
    bool wake = false;      // the manager must look again
    LoopStart loops;        // for the ready items
  };
  // Under lock: runs, keeps or refuses one item.
  void AdmitLocked(TZoTPWorkItem& item, std::int64_t now_ms, Admitted& admitted);
  // Outside the lock: starts the loops and reports what admission left.
  void FinishAdmission(Admitted& admitted);
  // A system pool thread's loop over ready and waiting items.
  static void RunLoop(const std::shared_ptr<TZoTPCore>& core);

  // Where a loop comes from when it looks for its next item; only an ended
  // run carries an item (the one whose run ends first).
  class Look {
   public:
    enum class From {
      kFirst,      // its first look, on its new thread (counted as starting)
      kAfterRun,   // the run of finished_item() just ended
      kAgain,      // its reports are out, having run items: it may linger
      kAgainIdle,  // its reports are out, having run none: it ends on nothing
      kLingered,   // its spin as the lingering loop is over
    };
    static Look First() { return Look(From::kFirst, nullptr); }
    static Look AfterRun(TZoTPWorkItem& finished) { return Look(From::kAfterRun, &finished); }
    static Look Again(bool ran_items) {
      return Look(ran_items ? From::kAgain : From::kAgainIdle, nullptr);
    }
    static Look Lingered() { return Look(From::kLingered, nullptr); }
    From from() const { return from_; }
    // Non-null exactly for kAfterRun.
    TZoTPWorkItem* finished_item() const { return finished_item_; }

   private:
    Look(From from, TZoTPWorkItem* finished) : from_(from), finished_item_(finished) {}
    From from_;
    TZoTPWorkItem* finished_item_;
  };
  // What a loop without an item does: end, look again once its reports are
  // out, or spin briefly and look again (as the lingering loop).
  enum class Then { kEnd, kAgain, kLinger };
  // Ends the run of look.finished_item() and returns the next item this
  // loop runs (marked running), or null and what the loop does then.
  TZoTPWorkItem* TakeNext(const Look& look, Then* then);
  // Under lock: the run of `item` ended; true when the item is the loop's to free.
  bool EndRunLocked(TZoTPWorkItem& item);
  // Under lock: the item is handed over (joins the in-flight list).
  void ClaimRunLocked(TZoTPWorkItem& item);
  // Under lock: a claimed item joins its channel's ready line.
  void ReadyLocked(TZoTPWorkItem& item);
  // Under lock: every waiting item that may run now is claimed and joins
  // the ready lines (a freed place goes to the channel furthest below its
  // share): a place is never left free while items wait for it, whatever
  // the loops are busy with. True when one did.
  bool HandOverWaitingLocked(std::int64_t now_ms, TZoTPItemList& expired);
  // Under lock: the loops to start so each claimed item has one; begins the
  // stuck-loop watch when ready items are left behind busy loops.
  LoopStart LoopsNeededLocked();
  // Outside the lock: starts what LoopsNeededLocked asked for and, when it
  // began the watch, makes sure the manager ticks to keep it (off the
  // manager thread, which keeps it in the same pass).
  void Launch(const LoopStart& start);
  // Under lock (manager thread): loops to start for ready items no loop will
  // reach, when no loop has taken one for kStarveMs; ends the watch when no
  // item is ready, else shortens *check_ms to its next tick.
  int StarvedLoopsLocked(std::int64_t now_ms, std::int64_t* check_ms);
  // Under lock: the next ready item by channel, fewest executing first.
  TZoTPWorkItem* PopReadyLocked();
  // Channel index of an item, with its ready line and executing count.
  std::size_t ChannelLocked(const TZoTPWorkItem& item);
  // Queues loops on the system pool; never throws. When none can run,
  // reports the ready items; when some could not be queued (no memory for
  // the work) while others run, the ready items stay for those and the
  // manager's watch, and it returns true: the manager must tick for them.
  // `at_once` as in LoopStart.
  bool StartLoops(int count, bool at_once = false);
  void Refuse(TZoTPItemList& items, const char* text);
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
  // Wakes the manager unless it is due within `within_ms` anyway.
  void WakeManagerUnlessDue(std::int64_t within_ms);

  std::weak_ptr<TZoTPCore> self_;
  std::uint64_t arrivals_ = 0;  // guarded by lock
  // Guarded by lock: claimed items no loop has taken yet, by channel; the
  // items inside Execute by channel. Sized up front for the room's reserved
  // channels, so a known kind never grows them under the lock.
  std::vector<TZoTPItemList> ready_;
  std::vector<int> executing_by_channel_;
  std::size_t ready_count_ = 0;
  int loops_ = 0;                  // loops queued or running
  int executing_loops_ = 0;        // loops inside an item
  int starting_loops_ = 0;         // loops queued whose thread has not taken an item yet
  std::int64_t last_take_ms_ = 0;  // steady clock: a loop last took an item (while watching)
  bool lingering_ = false;         // one loop spins briefly for the next item
  int linger_misses_ = 0;          // spins in a row that found no item
  // Under lock: whether this chance to spin is taken; after misses, one
  // chance in kLingerProbe is.
  bool LingerPaysLocked() {
    if (linger_misses_ < 2) return true;
    if (++linger_misses_ < 2 + kLingerProbe) return false;
    linger_misses_ = 2;  // this chance probes
    return true;
  }
  bool starve_watch_ = false;  // items are ready behind busy loops: the manager watches
  platform::ObjectHandle manager_wake_ = platform::kNullHandle;  // guarded by lock
  // Steady clock: when the manager thread looks next on its own (-1: never).
  std::atomic<std::int64_t> manager_due_ms_{-1};
  friend std::shared_ptr<TZoTPCore> MakeTZoTPCore(TZoClock& clock, const std::string& pair_name);

  std::mutex inbox_lock_;
  std::vector<Message> inbox_;
  bool inbox_closed_ = false;
  platform::ObjectHandle inbox_wake_ = platform::kNullHandle;  // guarded by inbox_lock_

  // Guarded by backlog_lock_.
  std::mutex backlog_lock_;
  TZoTPItemList backlog_;
  bool backlog_announced_ = false;  // a window message is on its way
  bool backlog_deferred_ = false;   // done items wait for the cadence
  bool cadence_ = true;             // the manager keeps the cadence (until StopTicks)
  std::int64_t last_announce_ms_ = -kAnnounceMs;
  platform::WindowHandle backlog_window_ = platform::kNoWindow;
  // Under backlog_lock_: posts the window message.
  void AnnounceLocked(std::int64_t now_ms);
  // Manager thread: announces deferred done items that are due; the
  // milliseconds until the next are (-1: none wait).
  std::int64_t AnnounceDue(std::int64_t now_ms);
};

std::shared_ptr<TZoTPCore> MakeTZoTPCore(TZoClock& clock, const std::string& pair_name);

}  // namespace ostrel::concurrency
