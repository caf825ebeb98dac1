#include "concurrency/zo_tp_core.h"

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

std::uint32_t TZoTPCore::HandOver(TZoTPWorkItem& item, std::uint32_t flags, bool* claimed) {
  *claimed = false;
  std::uint64_t token;
  {
    std::lock_guard guard(lock);
    if (closed) return kZoHandOverClosed;
    item.run_state_ = TZoTPWorkItem::RunState::kHandedOver;
    token = ++next_token_;
    in_flight[&item] = token;
    pooled.fetch_add(1);
    unstarted.fetch_add(1);
  }
  std::shared_ptr<TZoTPCore> self = self_.lock();
  TZoTPWorkItem* target = &item;
  const std::uint32_t code = platform::SystemThreadPool::Instance().Queue(
      [self, target, token] { RunOnSystemPool(self, target, token); }, flags);
  if (code != 0) {
    std::lock_guard guard(lock);
    in_flight.erase(&item);
    pooled.fetch_sub(1);
    unstarted.fetch_sub(1);
    if (item.run_state_ == TZoTPWorkItem::RunState::kClaimed) {
      *claimed = true;
    } else {
      item.run_state_ = TZoTPWorkItem::RunState::kScheduled;
    }
  }
  return code;
}

void TZoTPCore::RunOnSystemPool(const std::shared_ptr<TZoTPCore>& core, TZoTPWorkItem* item,
                                std::uint64_t token) {
  {
    std::lock_guard guard(core->lock);
    // Claimed by the pool's destruction (and maybe freed, its address even
    // reused): only this run's own token says the item is still ours.
    core->unstarted.fetch_sub(1);
    const auto it = core->in_flight.find(item);
    if (it == core->in_flight.end() || it->second != token) return;
    if (item->run_state_ != TZoTPWorkItem::RunState::kHandedOver) return;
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
  bool orphan = false;
  {
    std::lock_guard guard(lock);
    pooled.fetch_sub(1);
    in_flight.erase(&item);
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
    return;
  }
  // Straight to the creating thread: the manager only needs to know when
  // the room this run held can go to an item that waits for it. (Pooled
  // fell before Queued is read; the manager counts Queued before it reads
  // Pooled, so one of the two always sees the other.)
  PushDone(&item);
  if (queued.load() > 0) WakeManager();
}

void TZoTPCore::WakeManager() {
  std::lock_guard guard(lock);
  if (manager_wake_ != platform::kNullHandle) {
    platform::LastErrorKeeper keep;
    platform::SetEventObject(manager_wake_);
  }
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
