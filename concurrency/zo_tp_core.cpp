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
      worker_pair_name(std::make_shared<const std::string>(pair_name)) {}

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

std::uint64_t TZoTPCore::ClaimRunLocked(TZoTPWorkItem& item, TZoTPWorkItem::RunState state) {
  item.run_state_ = state;
  const std::uint64_t token = ++next_token_;
  // A node kept from an ended run: a flood of items costs the map no
  // allocation per item.
  if (!spare_nodes_.empty()) {
    InFlightMap::node_type node = std::move(spare_nodes_.back());
    spare_nodes_.pop_back();
    node.key() = &item;
    node.mapped() = token;
    const auto placed = in_flight.insert(std::move(node));
    if (!placed.inserted) placed.position->second = token;
  } else {
    in_flight[&item] = token;
  }
  pooled.fetch_add(1);
  return token;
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

void TZoTPCore::FinishAdmission(int loops, const Admitted& admitted) {
  StartLoops(loops);
  if (admitted.wake) WakeManager();
  Refuse(admitted.refused, kQueueTooLongText);
  Reported(admitted.refused.size());
}

bool TZoTPCore::Admit(TZoTPWorkItem& item) {
  TZoTPWorkItem* const one[] = {&item};
  return AdmitBatch(one);
}

bool TZoTPCore::AdmitBatch(std::span<TZoTPWorkItem* const> items) {
  Admitted admitted;
  int loops = 0;
  {
    std::lock_guard guard(lock);
    if (closed || ended) return false;
    // One clock read for the batch: its items arrive together.
    const std::int64_t now_ms = clock.MonotonicMilliseconds();
    for (TZoTPWorkItem* item : items) AdmitLocked(*item, now_ms, admitted);
    Reporting(admitted.refused.size());
    CountWaitingLocked();
    if (admitted.ready) {
      loops = LoopsNeededLocked();
      admitted.wake = std::exchange(starve_wake_, false) || admitted.wake;
    }
  }
  FinishAdmission(loops, admitted);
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

void TZoTPCore::ReadyLocked(TZoTPWorkItem& item) {
  const auto channel = static_cast<std::size_t>(std::max(item.channel_, 0));
  if (ready_.size() <= channel) {
    ready_.resize(channel + 1);
    executing_by_channel_.resize(channel + 1, 0);
  }
  ready_[channel].push_back(
      Ready{&item, ClaimRunLocked(item, TZoTPWorkItem::RunState::kHandedOver)});
  ++ready_count_;
  unstarted.fetch_add(1);
}

int TZoTPCore::LoopsNeededLocked() {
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
          break;
        }
      }
    }
  }
  needed = std::max(needed, 0);
  starting_loops_ += needed;
  if (ready > spare + needed && !starve_watch_) {
    // Some items wait behind others for a loop: the manager watches whether
    // the loops move, from now on.
    starve_watch_ = true;
    starve_wake_ = true;
    last_take_ms_ = SteadyMs();
  }
  loops_ += needed;
  return needed;
}

int TZoTPCore::StarvedLoopsLocked(std::int64_t now_ms, std::int64_t* check_ms) {
  if (!starve_watch_ && ready_count_ == 0) return 0;
  if (!starve_watch_) {
    starve_watch_ = true;
    last_take_ms_ = now_ms;
  }
  ticking_.store(true);
  if (ready_count_ != 0 || loops_ != 0) watch_busy_ms_ = now_ms;
  if (ready_count_ == 0) {
    // The watch outlives a busy pool's brief gaps: turning it on again costs
    // the scheduling thread a wake of this thread, a tick costs nothing more.
    if (now_ms - watch_busy_ms_ >= kWatchHoldMs) {
      starve_watch_ = false;
      stop_ticks_ = true;  // after the lock: StopTicks
      return 0;
    }
    *check_ms = *check_ms < 0 ? kStarveMs : std::min(*check_ms, kStarveMs);
    return 0;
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

void TZoTPCore::StartLoops(int count) {
  if (count <= 0) return;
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
      code = system.Queue([self] { RunLoop(self); });
      if (code != 0) break;
    }
    if (started == count) return;
  }
  // Items no loop will come for are reported now.
  std::vector<TZoTPWorkItem*> failed;
  {
    std::lock_guard guard(lock);
    loops_ -= count - started;
    starting_loops_ -= count - started;
    if (!available) ended = true;  // nothing can run any more
    if (loops_ == 0) {
      for (const auto& [item, token] : TakeAllReadyLocked()) {
        unstarted.fetch_sub(1);
        const auto it = in_flight.find(item);
        // Taken back by the pool's destruction meanwhile: it reports the item.
        if (it == in_flight.end() || it->second != token) continue;
        in_flight.erase(it);
        pooled.fetch_sub(1);
        room.Release(*item);
        item->run_state_ = TZoTPWorkItem::RunState::kEnded;
        failed.push_back(item);
      }
      Reporting(failed.size());
    }
  }
  const std::string text =
      available ? platform::SystemErrorMessage(code) : std::string(kZoSystemPoolMissingText);
  for (TZoTPWorkItem* item : failed) {
    item->SetStatus(wisSystemPoolFailed, text);
    PushDone(item);
  }
  Reported(failed.size());
  if (!available) Post({kZoTPMsgSystemPoolMissing, nullptr, kZoSystemPoolMissingText});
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
  std::vector<TZoTPWorkItem*> expired;
  int loops = 0, extra = 0;
  bool stop = false;
  std::int64_t check = -1;
  {
    std::lock_guard guard(lock);
    if (closed || ended) return platform::kInfinite;
    const std::int64_t now = clock.MonotonicMilliseconds();
    while (TZoTPWorkItem* next = room.NextToRun(now, expired)) ReadyLocked(*next);
    room.TakeExpired(now, expired);
    Reporting(expired.size());
    CountWaitingLocked();
    loops = LoopsNeededLocked();
    starve_wake_ = false;
    check = room.NextCheckIn(now);
    extra = StarvedLoopsLocked(SteadyMs(), &check);
    stop = std::exchange(stop_ticks_, false);
  }
  Refuse(expired, kMaxWaitExceededText);
  Reported(expired.size());
  StartLoops(loops);
  StartLoops(extra);
  if (stop) {
    StopTicks();
  } else {
    AnnounceBacklog();
  }
  if (check < 0) return platform::kInfinite;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(check, platform::kInfinite - 1));
}

void TZoTPCore::CancelItems(std::int32_t id) {
  std::vector<TZoTPWorkItem*> cancelled;
  {
    std::lock_guard guard(lock);
    for (const auto& [item, token] : in_flight) {
      if (id != -1 && item->id_ != id) continue;
      // Only a run that has not ended can be cancelled.
      if (item->run_state_ == TZoTPWorkItem::RunState::kHandedOver ||
          item->run_state_ == TZoTPWorkItem::RunState::kRunning) {
        item->Cancel();
      }
    }
    cancelled = room.TakeWaiting(id);
    Reporting(cancelled.size());
    CountWaitingLocked();
  }
  for (TZoTPWorkItem* item : cancelled) PushCanceled(item);  // newest first
  Reported(cancelled.size());
}

std::vector<TZoTPWorkItem*> TZoTPCore::EndAdmission() {
  std::lock_guard guard(lock);
  ended = true;
  std::vector<TZoTPWorkItem*> left = room.TakeWaiting(-1);
  CountWaitingLocked();
  return left;
}

void TZoTPCore::Refuse(const std::vector<TZoTPWorkItem*>& items, const char* text) {
  for (TZoTPWorkItem* item : items) {
    item->SetStatus(wisRejected, text);
    PushDone(item);
  }
}

void TZoTPCore::RunLoop(const std::shared_ptr<TZoTPCore>& core) {
  // One system pool thread runs items until none is ready or may run: an
  // item that waited starts on the thread that ended the run before it.
  Then then = Then::kEnd;
  TZoTPWorkItem* item = core->TakeNext(nullptr, false, &then, true, false);
  // Items run by this loop: one that found none does not spin for more.
  std::size_t ran = 0;
  for (;;) {
    while (item != nullptr) {
      try {
        item->RunOnPoolThread();
      } catch (...) {
        item->SetStatus(wisException, "TZoTPWorkItem: the run raised an exception.");
      }
      ++ran;
      item = core->TakeNext(item, false, &then);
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
    item = core->TakeNext(nullptr, then == Then::kLinger, &then, false, ran > 0);
  }
}

std::vector<std::pair<TZoTPWorkItem*, std::uint64_t>> TZoTPCore::TakeAllReadyLocked() {
  std::vector<std::pair<TZoTPWorkItem*, std::uint64_t>> all;
  for (auto& channel : ready_) {
    for (const Ready& r : channel) all.emplace_back(r.item, r.token);
    channel.clear();
  }
  ready_count_ = 0;
  return all;
}

bool TZoTPCore::PopReadyLocked(TZoTPWorkItem** item, std::uint64_t* token) {
  // The channel with the fewest items inside Execute goes first (the oldest
  // item on a tie): a thread freed by a quick channel is not handed to a
  // channel whose runs are stuck.
  std::size_t best = ready_.size();
  for (std::size_t c = 0; c < ready_.size(); ++c) {
    if (ready_[c].empty()) continue;
    if (best == ready_.size() || executing_by_channel_[c] < executing_by_channel_[best] ||
        (executing_by_channel_[c] == executing_by_channel_[best] &&
         ready_[c].front().item->arrival_ < ready_[best].front().item->arrival_)) {
      best = c;
    }
  }
  if (best == ready_.size()) return false;
  *item = ready_[best].front().item;
  *token = ready_[best].front().token;
  ready_[best].pop_front();
  --ready_count_;
  unstarted.fetch_sub(1);
  return true;
}

TZoTPWorkItem* TZoTPCore::TakeNext(TZoTPWorkItem* finished, bool lingered, Then* then, bool first,
                                   bool may_linger) {
  TZoTPWorkItem* next = nullptr;
  *then = Then::kEnd;
  std::vector<TZoTPWorkItem*> expired;
  bool orphan = false;
  std::size_t reported = 0;
  {
    // One critical section ends a run and takes the next: a flood costs
    // each item one pass through the lock the scheduling thread needs.
    std::lock_guard guard(lock);
    if (finished != nullptr) orphan = EndRunLocked(*finished);
    if (lingered) lingering_ = false;
    if (first) --starting_loops_;
    TZoTPWorkItem* item = nullptr;
    std::uint64_t token = 0;
    while (next == nullptr && PopReadyLocked(&item, &token)) {
      // Claimed by the pool's destruction (and maybe freed, its address even
      // reused): only the item's own token says it is still ours.
      const auto it = in_flight.find(item);
      if (it == in_flight.end() || it->second != token) continue;
      if (item->run_state_ != TZoTPWorkItem::RunState::kHandedOver) continue;
      next = item;
    }
    if (next == nullptr && !closed && !ended && room.WaitingCount() != 0) {
      next = room.NextToRun(clock.MonotonicMilliseconds(), expired);
      if (next != nullptr) ClaimRunLocked(*next, TZoTPWorkItem::RunState::kHandedOver);
      if (next != nullptr || !expired.empty()) CountWaitingLocked();
    }
    if (lingered) linger_misses_ = next != nullptr ? 0 : linger_misses_ + 1;
    if (next != nullptr) {
      next->run_state_ = TZoTPWorkItem::RunState::kRunning;
      next->core_ = this;
      ++executing_loops_;
      // Read only while the manager watches for stuck loops: a flood of
      // quick items reads no clock per item here.
      if (starve_watch_) last_take_ms_ = SteadyMs();
      const auto channel = static_cast<std::size_t>(std::max(next->channel_, 0));
      if (executing_by_channel_.size() <= channel) {
        ready_.resize(channel + 1);
        executing_by_channel_.resize(channel + 1, 0);
      }
      ++executing_by_channel_[channel];
    } else if (finished != nullptr || !expired.empty()) {
      // Reports go out first, then one more look: the loop ends only as
      // the last thing it does, so a thread is never counted free (and a
      // new one started for the next item) while it still has work here.
      *then = Then::kAgain;
    } else if (may_linger && !lingered && !lingering_ && !closed && !ended && LingerPaysLocked()) {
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
  return next;
}

bool TZoTPCore::EndRunLocked(TZoTPWorkItem& item) {
  pooled.fetch_sub(1);
  if (InFlightMap::node_type node = in_flight.extract(&item)) {
    if (spare_nodes_.size() < kSpareNodes) spare_nodes_.push_back(std::move(node));
  }
  room.Release(item);
  item.core_ = nullptr;
  --executing_loops_;
  --executing_by_channel_[static_cast<std::size_t>(std::max(item.channel_, 0))];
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

void TZoTPCore::PushCanceled(TZoTPWorkItem* item) {
  item->SetStatus(wisCanceled, "");
  item->CanceledBeforeRun();
  PushDone(item);
}

void TZoTPCore::PushDone(TZoTPWorkItem* item) {
  std::lock_guard guard(backlog_lock_);
  backlog_.push_back(item);
  if (backlog_announced_) return;
  // Read under the lock: StopTicks clears it before it announces what was
  // left, so an item is never left to a tick that will not come.
  if (ticking_.load()) {
    backlog_deferred_ = true;
    return;
  }
  AnnounceLocked();
}

void TZoTPCore::AnnounceLocked() {
  if (backlog_announced_ || backlog_window_ == platform::kNoWindow) return;
  backlog_deferred_ = false;
  backlog_announced_ = platform::PostWindowMessage(backlog_window_, kZoBacklogNotification, 0, 0) ==
                       platform::PostResult::kPosted;
}

void TZoTPCore::AnnounceBacklog() {
  std::lock_guard guard(backlog_lock_);
  if (backlog_deferred_) AnnounceLocked();
}

void TZoTPCore::StopTicks() {
  ticking_.store(false);
  AnnounceBacklog();
}

std::vector<TZoTPWorkItem*> TZoTPCore::TakeBacklog() {
  std::lock_guard guard(backlog_lock_);
  std::vector<TZoTPWorkItem*> taken;
  taken.swap(backlog_);
  backlog_announced_ = false;
  return taken;
}

void TZoTPCore::SetBacklogWindow(platform::WindowHandle window) {
  std::lock_guard guard(backlog_lock_);
  backlog_window_ = window;
  backlog_announced_ = false;
}

}  // namespace ostrel::concurrency
