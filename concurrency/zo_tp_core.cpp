#include "concurrency/zo_tp_core.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "concurrency/zo_object_handles.h"
#include "platform/kernel/last_error.h"
#include "platform/threadpool/system_thread_pool.h"

namespace ostrel::concurrency {

TZoTPCore::TZoTPCore(TZoClock& clock_in, const std::string& pair_name)
    : clock(clock_in),
      control_queue_name(std::make_shared<const std::string>(pair_name + "/Control")),
      worker_pair_name(std::make_shared<const std::string>(pair_name)),
      executing_by_channel_(TZoTPWaitingRoom::kReservedChannels, 0) {
  ready_.reserve(TZoTPWaitingRoom::kReservedChannels);
  for (std::size_t c = 0; c < TZoTPWaitingRoom::kReservedChannels; ++c) {
    ready_.emplace_back(TZoTPChain::kReady);
  }
}

std::shared_ptr<TZoTPCore> MakeTZoTPCore(TZoClock& clock, const std::string& pair_name) {
  auto core = std::make_shared<TZoTPCore>(clock, pair_name);
  core->self_ = core;
  return core;
}

bool TZoTPCore::Post(Message message) {
  std::lock_guard guard(inbox_lock_);
  if (inbox_closed_) return false;
  inbox_.push_back(std::move(message));
  // The manager drains the whole inbox per wake: only the first message of
  // a batch needs to wake it.
  if (inbox_.size() == 1 && inbox_wake_ != platform::kNullHandle) {
    platform::LastErrorKeeper keep;
    platform::SetEventObject(inbox_wake_);
  }
  return true;
}

std::vector<TZoTPCore::Message> TZoTPCore::TakePosted() {
  std::vector<Message> taken;
  std::lock_guard guard(inbox_lock_);
  taken.swap(inbox_);
  return taken;
}

std::vector<TZoTPCore::Message> TZoTPCore::CloseInbox() {
  std::vector<Message> taken;
  std::lock_guard guard(inbox_lock_);
  inbox_closed_ = true;
  inbox_wake_ = platform::kNullHandle;
  taken.swap(inbox_);
  return taken;
}

bool TZoTPCore::InboxClosed() {
  std::lock_guard guard(inbox_lock_);
  return inbox_closed_;
}

void TZoTPCore::SetManagerWake(platform::ObjectHandle event) {
  {
    std::lock_guard guard(lock);
    manager_wake_ = event;
  }
  std::lock_guard guard(inbox_lock_);
  if (!inbox_closed_) inbox_wake_ = event;
}

void TZoTPCore::ClaimRunLocked(TZoTPWorkItem& item) {
  item.run_state_ = TZoTPWorkItem::RunState::kHandedOver;
  in_flight.push_back(&item);
  pooled.fetch_add(1);
}

void TZoTPCore::AdmitLocked(TZoTPWorkItem& item, std::int64_t now_ms, Admitted& admitted) {
  item.arrival_ = ++arrivals_;
  const std::size_t waiting_before = room.WaitingCount();
  TZoTPWorkItem* evicted = nullptr;
  const TZoTPWaitingRoom::Admission admission = room.Admit(item, now_ms, &evicted);
  // A full room: the newest waiting item of a channel over its share gave way.
  if (evicted != nullptr) admitted.refused.push_back(evicted);
  switch (admission) {
    case TZoTPWaitingRoom::Admission::kRun:
      ReadyLocked(item);
      admitted.ready = true;
      break;
    case TZoTPWaitingRoom::Admission::kWait:
      // The first waiter sets the manager's next check (its deadline).
      admitted.wake = admitted.wake || waiting_before == 0;
      break;
    case TZoTPWaitingRoom::Admission::kRefuse:
      admitted.refused.push_back(&item);
      break;
  }
}

void TZoTPCore::FinishAdmission(Admitted& admitted) {
  if (admitted.wake) {
    // The manager looks again at once, and so also keeps a watch begun here.
    admitted.loops.watch_began = false;
    WakeManager();
  }
  Launch(admitted.loops);
  const std::size_t refused = admitted.refused.size() + admitted.expired.size();
  Refuse(admitted.refused, kQueueTooLongText);
  Refuse(admitted.expired, kMaxWaitExceededText);
  Reported(refused);
}

bool TZoTPCore::HandOverWaitingLocked(std::int64_t now_ms, TZoTPItemList& expired) {
  if (room.WaitingCount() == 0) return false;
  bool any = false;
  while (TZoTPWorkItem* next = room.NextToRun(now_ms, expired)) {
    ReadyLocked(*next);
    any = true;
  }
  CountWaitingLocked();
  return any;
}

bool TZoTPCore::Admit(TZoTPWorkItem& item) {
  TZoTPWorkItem* const one[] = {&item};
  return AdmitBatch(one);
}

bool TZoTPCore::AdmitBatch(std::span<TZoTPWorkItem* const> items) {
  Admitted admitted;
  {
    std::lock_guard guard(lock);
    if (closed || ended) return false;
    // Whatever may allocate (a kind of item not seen before) comes first: a
    // failure leaves every item of the batch untouched.
    for (TZoTPWorkItem* item : items) ChannelLocked(*room.Classify(*item));
    // One clock read for the batch: its items arrive together.
    const std::int64_t now_ms = clock.MonotonicMilliseconds();
    for (TZoTPWorkItem* item : items) AdmitLocked(*item, now_ms, admitted);
    // Waiting items that may run (a share that grew while no run ended)
    // are handed over here too, not only by a loop or the manager.
    if (HandOverWaitingLocked(now_ms, admitted.expired)) admitted.ready = true;
    Reporting(admitted.refused.size() + admitted.expired.size());
    CountWaitingLocked();
    if (admitted.ready) admitted.loops = LoopsNeededLocked();
  }
  FinishAdmission(admitted);
  return true;
}

namespace {
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Processors() {
  static const int n = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return n;
}
}  // namespace

std::size_t TZoTPCore::ChannelLocked(const TZoTPWorkItem& item) {
  const auto channel = static_cast<std::size_t>(std::max(item.channel_, 0));
  // Only a kind beyond the room's reserved channels grows these (rare, and
  // before the item is on any list: a failure leaves the books as they were).
  while (ready_.size() <= channel) ready_.emplace_back(TZoTPChain::kReady);
  if (executing_by_channel_.size() <= channel) executing_by_channel_.resize(channel + 1, 0);
  return channel;
}

void TZoTPCore::ReadyLocked(TZoTPWorkItem& item) {
  const std::size_t channel = ChannelLocked(item);
  ClaimRunLocked(item);
  ready_[channel].push_back(&item);
  ++ready_count_;
  unstarted.fetch_add(1);
}

TZoTPCore::LoopStart TZoTPCore::LoopsNeededLocked() {
  // A loop that is queued or between runs takes ready items one after
  // another until none is left, so it covers kItemsPerLoop of them: a stream
  // of quick items runs on a few threads, each woken once per batch rather
  // than once per item, and the scheduling thread mostly queues nothing and
  // wakes no one. Loops never exceed the processors here. Ready items left
  // behind another item are watched: when every loop stays inside a run for
  // kStarveMs (slow or stuck peers), the manager thread adds loops for them,
  // and a channel none of the loops serves gets one at once (below).
  const int spare = loops_ - executing_loops_;
  const int awake = spare - starting_loops_;
  const int ready = static_cast<int>(ready_count_);
  const int uncovered = ready - awake * kItemsPerLoop - starting_loops_ * kItemsPerNewLoop;
  LoopStart start;
  int needed = 0;
  if (uncovered > 0) {
    needed = std::min((uncovered + kItemsPerNewLoop - 1) / kItemsPerNewLoop, Processors() - loops_);
    if (needed <= 0 && spare <= 0) {
      // Every loop is inside a run. A channel with ready items and none of its
      // own running gets one loop beyond the cap at once: other channels' runs
      // (a stalled peer's) say nothing of how soon its items end.
      for (std::size_t c = 0; c < ready_.size(); ++c) {
        if (!ready_[c].empty() && executing_by_channel_[c] == 0) {
          needed = 1;
          // Its thread starts at once, also past the system pool's cap:
          // every thread may be inside a stalled peer's runs.
          start.at_once = true;
          break;
        }
      }
    }
  }
  needed = std::max(needed, 0);
  starting_loops_ += needed;
  if (ready > spare + needed && !starve_watch_) {
    // Some items wait behind others for a loop: the manager watches whether
    // the loops move, until no item is ready.
    starve_watch_ = true;
    last_take_ms_ = SteadyMs();
    start.watch_began = true;
  }
  loops_ += needed;
  start.count = needed;
  return start;
}

void TZoTPCore::Launch(const LoopStart& start) {
  // The ready items behind busy loops get more loops only from the
  // manager's tick, as do loops that could not be queued: it must not sleep
  // through the watch.
  const bool short_of_loops = StartLoops(start.count, start.at_once);
  if (start.watch_began || short_of_loops) WakeManagerUnlessDue(kStarveMs);
}

int TZoTPCore::StarvedLoopsLocked(std::int64_t now_ms, std::int64_t* check_ms) {
  if (ready_count_ == 0) {
    // Nothing waits for a loop: no watch, however long the runs take.
    starve_watch_ = false;
    return 0;
  }
  if (!starve_watch_) {
    starve_watch_ = true;
    last_take_ms_ = now_ms;
  }
  *check_ms = *check_ms < 0 ? kStarveMs : std::min(*check_ms, kStarveMs);
  // Items are ready, no loop has taken one for kStarveMs, and every loop
  // holding an item is inside its Execute: they are in slow or stuck runs,
  // and more loops are queued. Loops that merely
  // trail a flood of quick items, or wait for the lock behind a preempted
  // holder, get none: more threads than processors would only slow them.
  if (now_ms - last_take_ms_ < kStarveMs || executing.load() < executing_loops_) return 0;
  last_take_ms_ = now_ms;
  // Only ready items no queued or idle loop will reach get one: a loop
  // queued on a loaded machine that has not started yet still counts, so
  // loops never outnumber the claimed items plus the lingering one, and
  // threads stay within MaxPooled and a few, however late loops start.
  const int extra = static_cast<int>(ready_count_) - (loops_ - executing_loops_);
  if (extra <= 0) return 0;
  loops_ += extra;
  starting_loops_ += extra;
  return extra;
}

bool TZoTPCore::StartLoops(int count, bool at_once) {
  if (count <= 0) return false;
  platform::SystemThreadPool& system = platform::SystemThreadPool::Instance();
  const bool available = system.Available();
  std::uint32_t code = 0;
  int started = 0;
  if (available) {
    // Never flagged long, also for stuck loops: the system pool then
    // starts a thread only for work that no idle worker, however late a
    // loaded machine wakes it, will take: threads follow the loops (see
    // LoopsNeededLocked), not the machine's load.
    std::shared_ptr<TZoTPCore> self = self_.lock();
    for (; started < count; ++started) {
      try {
        code = system.Queue([self] { RunLoop(self); }, at_once ? platform::kWtRunAtOnce : 0);
      } catch (...) {
        // The work's own copy found no memory: as a queue that found none.
        code = platform::kErrorNotEnoughMemory;
      }
      if (code != 0) break;
    }
    if (started == count) return false;
  }
  // Items no loop will come for are reported now; with loops left, they
  // stay ready for them and the manager's watch.
  TZoTPItemList failed;
  bool short_of_loops = false;
  {
    std::lock_guard guard(lock);
    loops_ -= count - started;
    starting_loops_ -= count - started;
    if (!available) ended = true;  // nothing can run any more
    if (loops_ == 0) {
      // Every ready item is handed over and in flight (destruction takes
      // its claims off the ready lines).
      for (TZoTPItemList& channel : ready_) {
        while (TZoTPWorkItem* item = channel.pop_front()) {
          unstarted.fetch_sub(1);
          in_flight.Remove(item);
          pooled.fetch_sub(1);
          room.Release(*item);
          item->run_state_ = TZoTPWorkItem::RunState::kEnded;
          failed.push_back(item);
        }
      }
      ready_count_ = 0;
      Reporting(failed.size());
    } else if (ready_count_ != 0) {
      // Should every loop left be inside a run, the manager adds loops
      // once it can: its watch keeps ticking while items are ready.
      if (!starve_watch_) {
        starve_watch_ = true;
        last_take_ms_ = SteadyMs();
      }
      short_of_loops = true;
    }
  }
  std::string text;
  if (!failed.empty()) {
    try {
      text = available ? platform::SystemErrorMessage(code) : std::string(kZoSystemPoolMissingText);
    } catch (...) {
      // No room for the text: the items are reported with their status alone.
    }
  }
  const std::size_t reported = failed.size();
  while (TZoTPWorkItem* item = failed.pop_front()) {
    item->SetStatusQuietly(wisSystemPoolFailed, text.c_str());
    PushDone(item);
  }
  Reported(reported);
  if (!available) {
    try {
      Post({kZoTPMsgSystemPoolMissing, nullptr, kZoSystemPoolMissingText});
    } catch (...) {
      // Admission already ended; only the manager's error line is lost.
    }
  }
  return short_of_loops;
}

void TZoTPCore::SetMaxPooled(std::int32_t value) {
  {
    std::lock_guard guard(lock);
    room.SetMaxPooled(value);
  }
  WakeManager();
}

void TZoTPCore::SetMaxQueueLength(std::int32_t value) {
  std::lock_guard guard(lock);
  room.SetMaxQueueLength(value);
}

void TZoTPCore::SetMaxQueuedTime(std::int32_t seconds) {
  {
    std::lock_guard guard(lock);
    room.SetMaxQueuedTime(seconds);
  }
  WakeManager();
}

std::uint32_t TZoTPCore::Dispatch() {
  TZoTPItemList expired;
  LoopStart loops;
  int extra = 0;
  std::int64_t check = -1;
  // Until this call has looked, a thread with news must wake it (see
  // WakeManagerUnlessDue).
  manager_due_ms_.store(-1);
  const std::int64_t steady = SteadyMs();
  {
    std::lock_guard guard(lock);
    if (!closed && !ended) {
      const std::int64_t now = clock.MonotonicMilliseconds();
      HandOverWaitingLocked(now, expired);
      room.TakeExpired(now, expired);
      Reporting(expired.size());
      CountWaitingLocked();
      // A watch begun here is kept below, in this same pass.
      loops = LoopsNeededLocked();
      check = room.NextCheckIn(now);
      extra = StarvedLoopsLocked(steady, &check);
    }
  }
  const std::size_t refused = expired.size();
  Refuse(expired, kMaxWaitExceededText);
  Reported(refused);
  const bool short_first = StartLoops(loops.count, loops.at_once);
  // Loops that could not be queued are tried again at the watch's next tick.
  if (StartLoops(extra) || short_first) check = check < 0 ? kStarveMs : std::min(check, kStarveMs);
  const std::int64_t announce = AnnounceDue(steady);
  if (announce >= 0) check = check < 0 ? announce : std::min(check, announce);
  manager_due_ms_.store(check < 0 ? -1 : steady + check);
  if (check < 0) return platform::kInfinite;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(check, platform::kInfinite - 1));
}

void TZoTPCore::CancelItems(std::int32_t id) {
  TZoTPItemList cancelled;
  {
    std::lock_guard guard(lock);
    for (TZoTPWorkItem* item = in_flight.front(); item != nullptr; item = in_flight.Next(item)) {
      if (id != -1 && item->id_ != id) continue;
      // Only a run that has not ended can be cancelled.
      if (item->run_state_ == TZoTPWorkItem::RunState::kHandedOver ||
          item->run_state_ == TZoTPWorkItem::RunState::kRunning) {
        item->Cancel();
      }
    }
    room.TakeWaiting(id, cancelled);
    Reporting(cancelled.size());
    CountWaitingLocked();
  }
  const std::size_t reported = cancelled.size();
  while (TZoTPWorkItem* item = cancelled.pop_front()) PushCanceled(item);  // newest first
  Reported(reported);
}

void TZoTPCore::EndAdmission(TZoTPItemList& left) {
  std::lock_guard guard(lock);
  ended = true;
  room.TakeWaiting(-1, left);
  CountWaitingLocked();
}

void TZoTPCore::TakeBackHandedOverLocked(TZoTPItemList& claimed) {
  for (TZoTPItemList& channel : ready_) {
    while (TZoTPWorkItem* item = channel.pop_front()) {
      unstarted.fetch_sub(1);
      in_flight.Remove(item);
      item->run_state_ = TZoTPWorkItem::RunState::kClaimed;
      claimed.push_back(item);
    }
  }
  ready_count_ = 0;
}

void TZoTPCore::Refuse(TZoTPItemList& items, const char* text) {
  while (TZoTPWorkItem* item = items.pop_front()) {
    item->SetStatusQuietly(wisRejected, text);
    PushDone(item);
  }
}

void TZoTPCore::RunLoop(const std::shared_ptr<TZoTPCore>& core) {
  // One system pool thread runs items until none is ready or may run: an
  // item that waited starts on the thread that ended the run before it.
  Then then = Then::kEnd;
  TZoTPWorkItem* item = core->TakeNext(Look::First(), &then);
  // Items run by this loop: one that found none does not spin for more.
  std::size_t ran = 0;
  for (;;) {
    while (item != nullptr) {
      try {
        item->RunOnPoolThread();
      } catch (...) {
        item->SetStatusQuietly(wisException, "TZoTPWorkItem: the run raised an exception.");
      }
      ++ran;
      item = core->TakeNext(Look::AfterRun(*item), &then);
    }
    if (then == Then::kEnd) return;
    if (then == Then::kLinger) {
      // The one lingering loop: items that come within kLingerUs find it
      // (Schedule then queues nothing and wakes no one) at the price of a
      // short spin when none comes.
      // The clock is read every few pauses, not on every one.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kLingerUs);
      for (unsigned spins = 1; core->unstarted.load(std::memory_order_relaxed) == 0; ++spins) {
        TZoShortLock::Pause();
        if (spins % 16 == 0 && std::chrono::steady_clock::now() >= until) break;
      }
    }
    item = core->TakeNext(then == Then::kLinger ? Look::Lingered() : Look::Again(ran > 0), &then);
  }
}

TZoTPWorkItem* TZoTPCore::PopReadyLocked() {
  // The channel with the fewest items inside Execute goes first (the oldest
  // item on a tie): a thread freed by a quick channel is not handed to a
  // channel whose runs are stuck.
  std::size_t best = ready_.size();
  for (std::size_t c = 0; c < ready_.size(); ++c) {
    if (ready_[c].empty()) continue;
    if (best == ready_.size() || executing_by_channel_[c] < executing_by_channel_[best] ||
        (executing_by_channel_[c] == executing_by_channel_[best] &&
         ready_[c].front()->arrival_ < ready_[best].front()->arrival_)) {
      best = c;
    }
  }
  if (best == ready_.size()) return nullptr;
  --ready_count_;
  unstarted.fetch_sub(1);
  return ready_[best].pop_front();
}

TZoTPWorkItem* TZoTPCore::TakeNext(const Look& look, Then* then) {
  TZoTPWorkItem* next = nullptr;
  *then = Then::kEnd;
  TZoTPItemList expired;
  bool orphan = false;
  std::size_t reported = 0;
  LoopStart loops;
  TZoTPWorkItem* const finished = look.finished_item();
  const bool lingered = look.from() == Look::From::kLingered;
  {
    // One critical section ends a run and takes the next: a flood costs
    // each item one pass through the lock the scheduling thread needs.
    std::lock_guard guard(lock);
    if (finished != nullptr) orphan = EndRunLocked(*finished);
    if (lingered) lingering_ = false;
    if (look.from() == Look::From::kFirst) --starting_loops_;
    // The place just freed goes to a waiting item at once, before this loop
    // looks: it takes the channel with the fewest runs, so a quick channel
    // waiting behind a stalled one's ready items is not passed over.
    if (!closed && !ended && room.WaitingCount() != 0 &&
        HandOverWaitingLocked(clock.MonotonicMilliseconds(), expired)) {
      loops = LoopsNeededLocked();
    }
    // Destruction takes back what is still ready, so whatever is ready is ours.
    next = PopReadyLocked();
    if (lingered) linger_misses_ = next != nullptr ? 0 : linger_misses_ + 1;
    if (next != nullptr) {
      next->run_state_ = TZoTPWorkItem::RunState::kRunning;
      next->core_ = this;
      ++executing_loops_;
      // Read only while the manager watches for stuck loops: a flood of
      // quick items reads no clock per item here.
      if (starve_watch_) last_take_ms_ = SteadyMs();
      ++executing_by_channel_[ChannelLocked(*next)];
    } else if (finished != nullptr || !expired.empty()) {
      // Reports go out first, then one more look: the loop ends only as
      // the last thing it does, so a thread is never counted free (and a
      // new one started for the next item) while it still has work here.
      *then = Then::kAgain;
    } else if (look.from() == Look::From::kAgain && !lingering_ && !closed && !ended &&
               LingerPaysLocked()) {
      lingering_ = true;  // still counted in loops_: Schedule relies on it
      *then = Then::kLinger;
    } else {
      --loops_;
    }
    reported = expired.size() + (finished != nullptr && !orphan ? 1 : 0);
    Reporting(reported);
  }
  if (finished != nullptr) {
    if (orphan) {
      delete finished;
    } else {
      PushDone(finished);  // straight to the creating thread
    }
  }
  Refuse(expired, kMaxWaitExceededText);
  Reported(reported);
  Launch(loops);
  return next;
}

bool TZoTPCore::EndRunLocked(TZoTPWorkItem& item) {
  pooled.fetch_sub(1);
  in_flight.Remove(&item);
  room.Release(item);
  item.core_ = nullptr;
  --executing_loops_;
  --executing_by_channel_[ChannelLocked(item)];
  // The pool stopped waiting for this run: the item is ours to free.
  const bool orphan = orphan_runs;
  if (orphan) {
    TZoObjectHandles::Process().Remove(item.handle_);
  } else {
    item.run_state_ = TZoTPWorkItem::RunState::kEnded;
  }
  // Only destruction waits for runs to end, and it sets `closed` first.
  if (closed) run_ended.notify_all();
  return orphan;
}

void TZoTPCore::WakeManager() {
  std::lock_guard guard(lock);
  if (manager_wake_ != platform::kNullHandle) {
    platform::LastErrorKeeper keep;
    platform::SetEventObject(manager_wake_);
  }
}

void TZoTPCore::WakeManagerUnlessDue(std::int64_t within_ms) {
  const std::int64_t due = manager_due_ms_.load();
  if (due >= 0 && due <= SteadyMs() + within_ms) return;
  // Due soon from now on: later callers leave the wake to this one.
  manager_due_ms_.store(SteadyMs() + within_ms);
  WakeManager();
}

void TZoTPCore::PushCanceled(TZoTPWorkItem* item) {
  item->SetStatus(wisCanceled, "");
  item->CanceledBeforeRun();
  PushDone(item);
}

void TZoTPCore::PushDone(TZoTPWorkItem* item) {
  bool wake = false;
  {
    std::lock_guard guard(backlog_lock_);
    backlog_.push_back(item);
    if (backlog_announced_ || backlog_deferred_) return;
    const std::int64_t now = SteadyMs();
    if (!cadence_ || now - last_announce_ms_ >= kAnnounceMs) {
      AnnounceLocked(now);
    } else {
      // Announced a moment ago: the manager announces this batch when the
      // interval is over.
      backlog_deferred_ = true;
    }
    // Deferred, or a post that failed: the manager tries at the interval's end.
    wake = backlog_deferred_;
  }
  if (wake) WakeManagerUnlessDue(kAnnounceMs);
}

void TZoTPCore::AnnounceLocked(std::int64_t now_ms) {
  if (backlog_announced_ || backlog_window_ == platform::kNoWindow) return;
  last_announce_ms_ = now_ms;
  try {
    backlog_announced_ = platform::PostWindowMessage(backlog_window_, kZoBacklogNotification, 0,
                                                     0) == platform::PostResult::kPosted;
  } catch (...) {
    backlog_announced_ = false;  // no room for the message: as a full queue
  }
  // A post that failed is tried again at the next interval while the
  // manager keeps the cadence.
  backlog_deferred_ = !backlog_announced_ && cadence_;
}

std::int64_t TZoTPCore::AnnounceDue(std::int64_t now_ms) {
  std::lock_guard guard(backlog_lock_);
  if (!backlog_deferred_) return -1;
  const std::int64_t due = last_announce_ms_ + kAnnounceMs;
  if (now_ms < due) return due - now_ms;
  backlog_deferred_ = false;
  AnnounceLocked(now_ms);
  return backlog_deferred_ ? kAnnounceMs : -1;
}

void TZoTPCore::StopTicks() {
  std::lock_guard guard(backlog_lock_);
  cadence_ = false;
  backlog_deferred_ = false;
  if (!backlog_.empty()) AnnounceLocked(SteadyMs());
}

TZoTPItemList TZoTPCore::TakeBacklog() {
  std::lock_guard guard(backlog_lock_);
  TZoTPItemList taken = std::move(backlog_);
  backlog_announced_ = false;
  return taken;
}

void TZoTPCore::SetBacklogWindow(platform::WindowHandle window) {
  std::lock_guard guard(backlog_lock_);
  backlog_window_ = window;
  backlog_announced_ = false;
}

}  // namespace ostrel::concurrency
