#include "concurrency/zo_tp_core.h"

#include <algorithm>
#include <utility>

#include "concurrency/zo_object_handles.h"
#include "platform/kernel/last_error.h"
#include "platform/threadpool/system_thread_pool.h"

namespace ostrel::concurrency {

TZoTPCore::TZoTPCore(TZoClock& clock_in, const std::string& pair_name)
    : clock(clock_in), control_queue_name(pair_name + "/Control"), worker_pair_name(pair_name) {}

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
  in_flight[&item] = token;
  pooled.fetch_add(1);
  return token;
}

bool TZoTPCore::Admit(TZoTPWorkItem& item) {
  int loops = 0;
  bool refused = false;
  bool wake = false;
  {
    std::lock_guard guard(lock);
    if (closed || ended) return false;
    item.arrival_ = ++arrivals_;
    const std::size_t waiting_before = room.WaitingCount();
    switch (room.Admit(item, clock.MonotonicMilliseconds())) {
      case TZoTPWaitingRoom::Admission::kRun:
        ReadyLocked(item);
        loops = LoopsNeededLocked();
        break;
      case TZoTPWaitingRoom::Admission::kWait:
        CountWaitingLocked();
        // The first waiter sets the manager's next check (its deadline).
        wake = waiting_before == 0;
        break;
      case TZoTPWaitingRoom::Admission::kRefuse:
        refused = true;
        break;
    }
  }
  StartLoops(loops);
  if (wake) WakeManager();
  if (refused) Refuse({&item}, kQueueTooLongText);
  return true;
}

void TZoTPCore::ReadyLocked(TZoTPWorkItem& item) {
  ready_.emplace_back(&item, ClaimRunLocked(item, TZoTPWorkItem::RunState::kHandedOver));
  unstarted.fetch_add(1);
}

int TZoTPCore::LoopsNeededLocked() {
  // Every claimed item has a thread of its own: a loop busy with a slow
  // item never holds up one that may run now.
  const int needed = room.ClaimedCount() - loops_;
  if (needed <= 0) return 0;
  loops_ += needed;
  return needed;
}

void TZoTPCore::StartLoops(int count) {
  if (count <= 0) return;
  platform::SystemThreadPool& system = platform::SystemThreadPool::Instance();
  const bool available = system.Available();
  std::uint32_t code = 0;
  int started = 0;
  if (available) {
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
    if (!available) ended = true;  // nothing can run any more
    if (loops_ == 0) {
      for (const auto& [item, token] : ready_) {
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
      ready_.clear();
    }
  }
  const std::string text =
      available ? platform::SystemErrorMessage(code) : std::string(kZoSystemPoolMissingText);
  for (TZoTPWorkItem* item : failed) {
    item->SetStatus(wisSystemPoolFailed, text);
    PushDone(item);
  }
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
  int loops = 0;
  std::int64_t check = -1;
  {
    std::lock_guard guard(lock);
    if (closed || ended) return platform::kInfinite;
    const std::int64_t now = clock.MonotonicMilliseconds();
    while (TZoTPWorkItem* next = room.NextToRun(now, expired)) ReadyLocked(*next);
    room.TakeExpired(now, expired);
    CountWaitingLocked();
    loops = LoopsNeededLocked();
    check = room.NextCheckIn(now);
  }
  Refuse(expired, kMaxWaitExceededText);
  StartLoops(loops);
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
    CountWaitingLocked();
  }
  for (TZoTPWorkItem* item : cancelled) PushCanceled(item);  // newest first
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
  while (TZoTPWorkItem* item = core->TakeNext()) {
    try {
      item->RunOnPoolThread();
    } catch (...) {
      item->SetStatus(wisException, "TZoTPWorkItem: the run raised an exception.");
    }
    core->EndRun(*item);
  }
}

TZoTPWorkItem* TZoTPCore::TakeNext() {
  TZoTPWorkItem* next = nullptr;
  std::vector<TZoTPWorkItem*> expired;
  {
    std::lock_guard guard(lock);
    while (next == nullptr && !ready_.empty()) {
      const auto [item, token] = ready_.front();
      ready_.pop_front();
      unstarted.fetch_sub(1);
      // Claimed by the pool's destruction (and maybe freed, its address even
      // reused): only the item's own token says it is still ours.
      const auto it = in_flight.find(item);
      if (it == in_flight.end() || it->second != token) continue;
      if (item->run_state_ != TZoTPWorkItem::RunState::kHandedOver) continue;
      next = item;
    }
    if (next == nullptr && !closed && !ended) {
      next = room.NextToRun(clock.MonotonicMilliseconds(), expired);
      if (next != nullptr) ClaimRunLocked(*next, TZoTPWorkItem::RunState::kHandedOver);
      CountWaitingLocked();
    }
    if (next != nullptr) {
      next->run_state_ = TZoTPWorkItem::RunState::kRunning;
      next->core_ = this;
    } else {
      --loops_;
    }
  }
  Refuse(expired, kMaxWaitExceededText);
  return next;
}

void TZoTPCore::EndRun(TZoTPWorkItem& item) {
  bool orphan = false;
  {
    std::lock_guard guard(lock);
    pooled.fetch_sub(1);
    in_flight.erase(&item);
    room.Release(item);
    item.core_ = nullptr;
    orphan = orphan_runs;  // the pool stopped waiting for this run: the item is ours to free
    if (orphan) {
      TZoObjectHandles::Process().Remove(item.handle_);
    } else {
      item.run_state_ = TZoTPWorkItem::RunState::kEnded;
    }
    run_ended.notify_all();
  }
  if (orphan) {
    delete &item;
  } else {
    PushDone(&item);  // straight to the creating thread
  }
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
  if (!backlog_announced_ && backlog_window_ != platform::kNoWindow) {
    backlog_announced_ = platform::PostWindowMessage(backlog_window_, kZoBacklogNotification, 0,
                                                     0) == platform::PostResult::kPosted;
  }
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
