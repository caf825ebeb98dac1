#include "concurrency/zo_tp_core.h"

#include "concurrency/zo_object_handles.h"
#include "platform/kernel/last_error.h"
#include "platform/threadpool/system_thread_pool.h"

namespace ostrel::concurrency {

std::string ZoCounterName(const std::string& pair_name, const char* counter) {
  return pair_name + "/ThreadPoolQueue/Counters/" + counter;
}

TZoTPCore::TZoTPCore(TZoClock& clock_in, const std::string& pair_name)
    : clock(clock_in),
      control_queue_name(pair_name + "/Control"),
      worker_pair_name(pair_name),
      executing(ZoCounterName(pair_name, "Executing$Cnt"), 0),
      pooled(ZoCounterName(pair_name, "Pooled$Cnt"), 0),
      queued(ZoCounterName(pair_name, "Queued$Cnt"), 0) {}

std::shared_ptr<TZoTPCore> MakeTZoTPCore(TZoClock& clock, const std::string& pair_name) {
  auto core = std::make_shared<TZoTPCore>(clock, pair_name);
  core->self_ = core;
  return core;
}

std::uint32_t TZoTPCore::HandOver(TZoTPWorkItem& item, std::uint32_t flags, bool* claimed) {
  *claimed = false;
  const std::uint32_t handle = item.handle_;
  {
    std::lock_guard guard(lock);
    if (closed) return kZoHandOverClosed;
    item.run_state_ = TZoTPWorkItem::RunState::kHandedOver;
    in_flight[handle] = &item;
    pooled.Increment(1);
  }
  std::shared_ptr<TZoTPCore> self = self_.lock();
  const std::uint32_t code = platform::SystemThreadPool::Instance().Queue(
      [self, handle] { RunOnSystemPool(self, handle); }, flags);
  if (code != 0) {
    std::lock_guard guard(lock);
    in_flight.erase(handle);
    pooled.Decrement(1);
    if (item.run_state_ == TZoTPWorkItem::RunState::kClaimed) {
      *claimed = true;
    } else {
      item.run_state_ = TZoTPWorkItem::RunState::kScheduled;
    }
  }
  return code;
}

void TZoTPCore::RunOnSystemPool(const std::shared_ptr<TZoTPCore>& core, std::uint32_t handle) {
  TZoTPWorkItem* item = nullptr;
  {
    std::lock_guard guard(core->lock);
    item = TZoObjectHandles::Process().Find<TZoTPWorkItem>(handle);
    // Gone, or claimed by the pool's destruction: no Execute may start.
    if (item == nullptr || item->run_state_ != TZoTPWorkItem::RunState::kHandedOver) return;
    item->run_state_ = TZoTPWorkItem::RunState::kRunning;
    item->core_ = core.get();
  }
  try {
    item->RunOnPoolThread();
  } catch (...) {
    item->SetStatus(wisException, "TZoTPWorkItem: the run raised an exception.");
  }
  core->EndRun(*item);
}

void TZoTPCore::EndRun(TZoTPWorkItem& item) {
  const std::uint32_t handle = item.handle_;
  bool orphan = false;
  bool to_backlog = false;
  {
    std::lock_guard guard(lock);
    pooled.Decrement(1);
    in_flight.erase(handle);
    item.core_ = nullptr;
    orphan = orphan_runs;  // the pool stopped waiting for this run: the item is ours to free
    if (orphan) {
      TZoObjectHandles::Process().Remove(handle);
    } else {
      item.run_state_ = TZoTPWorkItem::RunState::kEnded;
      if (manager_wake_ != platform::kNullHandle) {
        finished_.push_back(handle);
        platform::LastErrorKeeper keep;
        platform::SetEventObject(manager_wake_);
      } else {
        to_backlog = true;
      }
    }
    run_ended.notify_all();
  }
  if (orphan) {
    delete &item;
  } else if (to_backlog) {
    PushDone(handle);
  }
}

std::vector<std::uint32_t> TZoTPCore::TakeFinished() {
  std::lock_guard guard(lock);
  std::vector<std::uint32_t> taken;
  taken.swap(finished_);
  return taken;
}

void TZoTPCore::SetManagerWake(platform::ObjectHandle event) {
  std::lock_guard guard(lock);
  manager_wake_ = event;
}

void TZoTPCore::ExecutingChanged(int delta) {
  if (delta > 0) {
    executing.Increment(delta);
  } else {
    executing.Decrement(-delta);
  }
}

void TZoTPCore::PushDone(std::uint32_t handle) {
  std::lock_guard guard(backlog_lock_);
  backlog_.push_back(handle);
  if (!backlog_announced_ && backlog_window_ != platform::kNoWindow) {
    backlog_announced_ = platform::PostWindowMessage(backlog_window_, kZoBacklogNotification, 0,
                                                     0) == platform::PostResult::kPosted;
  }
}

std::vector<std::uint32_t> TZoTPCore::TakeBacklog() {
  std::lock_guard guard(backlog_lock_);
  std::vector<std::uint32_t> taken;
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
