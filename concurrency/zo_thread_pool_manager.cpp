#include "concurrency/zo_thread_pool_manager.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "concurrency/zo_format.h"
#include "concurrency/zo_object_handles.h"
#include "concurrency/zo_tp_thread.h"

namespace ostrel::concurrency {
namespace {

// Runs every delivery even when some raise; raises the first afterwards.
class FirstError {
 public:
  template <typename F>
  void Run(F&& f) {
    try {
      f();
    } catch (...) {
      if (!first_) first_ = std::current_exception();
    }
  }
  void Rethrow() {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::exception_ptr first_;
};

}  // namespace

TZoThreadPoolManager::TZoThreadPoolManager(TZoClock& clock) : clock_(clock) {
  backlog_window_ = std::make_unique<platform::MessageWindow>([this](platform::WindowMessage& msg) {
    if (msg.message == kZoBacklogNotification) {
      DeliverBacklog();
      return std::intptr_t{0};
    }
    return platform::DefaultWindowProc(msg);
  });
  owner_ = std::make_unique<TZoWorkerPairOwnerFriend>();
  owner_->SetQueueSize(kZoThreadPoolQueueSize);
  owner_->OnError = [this](TZoWorkerPairOwner&, std::int32_t code, const std::string& text) {
    if (OnError) OnError(*this, code, text);
  };
  owner_->OnMessage = [this](TZoWorkerPairOwner&, std::uint32_t id, const std::string& data) {
    if (id == kZoTPMsgFinished && data.size() == 4) {
      Deliver(static_cast<std::uint32_t>(ZoIntegerFromBytes(data)));
    }
  };
  owner_->OnWorkerCreated = [this](TZoWorkerPairOwner& owner, TZoWorkerPairThread& worker) {
    core_ = MakeTZoTPCore(clock_, owner.PairName());
    core_->queue_size = owner.QueueSize();
    core_->SetBacklogWindow(backlog_window_->handle());
    static_cast<TZoTPThread&>(worker).AttachCore(core_);
  };
  bool started = false;
  try {
    started = owner_->Start<TZoTPThread>(kZoTPThreadName);
  } catch (...) {
    started = false;
  }
  if (!started) throw std::runtime_error("TZoThreadPoolManager: failed to create worker thread");
  SetMaxPooled(0);
  SetMaxQueuedTime(0);
  SetMaxQueueLength(0);
  SetMaxWaitOnTerminate(30);
}

TZoThreadPoolManager::~TZoThreadPoolManager() {
  try {
    Destroy();
  } catch (...) {
    // A handler's exception cannot leave a destructor.
  }
}

void TZoThreadPoolManager::CheckLimitTaken(const char* name) const {
  if (destroyed_.load() || core_->InboxClosed()) {
    throw std::runtime_error(
        ZoFormat("TZoThreadPoolManager: Failed to set thread's %s parameter.", {name}));
  }
}

// The limits take effect at once, also on a running pool: the next
// Schedule, and every run that ends, already sees them.
void TZoThreadPoolManager::SetMaxPooled(std::int32_t value) {
  CheckLimitTaken("MaxPooled");
  core_->SetMaxPooled(value);
}
void TZoThreadPoolManager::SetMaxQueuedTime(std::int32_t seconds) {
  CheckLimitTaken("MaxQueuedTime");
  core_->SetMaxQueuedTime(seconds);
}
void TZoThreadPoolManager::SetMaxQueueLength(std::int32_t value) {
  CheckLimitTaken("MaxQueueLength");
  core_->SetMaxQueueLength(value);
}
void TZoThreadPoolManager::SetMaxWaitOnTerminate(std::int32_t seconds) {
  CheckLimitTaken("MaxWaitOnTerminate");
  core_->max_wait_on_terminate.store(seconds);
}

void TZoThreadPoolManager::Prepare(TZoTPWorkItem& item, std::int32_t id, std::uint8_t options,
                                   TDateTime now, std::int64_t now_ms) {
  item.id_ = id;
  item.enqueue_time_ = now;
  item.enqueue_monotonic_ms_ = now_ms;
  item.options_ = options;
  item.control_queue_name_ = core_->control_queue_name;
  item.queue_size_ = core_->queue_size;
  item.worker_pair_name_ = core_->worker_pair_name;
  item.handle_ = TZoObjectHandles::Process().Add<TZoTPWorkItem>(&item);
}

std::int32_t TZoThreadPoolManager::ScheduleItem(TZoTPWorkItem* item, std::uint8_t options) {
  if (item == nullptr) throw std::invalid_argument("TZoThreadPoolManager: nil work item");
  if (destroyed_.load())
    throw std::runtime_error("TZoThreadPoolManager: the pool has been destroyed.");
  const std::int32_t id = last_id_.fetch_add(1) + 1;
  Prepare(*item, id, options, clock_.UtcNow(), clock_.MonotonicMilliseconds());
  core_->outstanding.fetch_add(1);
  // Runs, waits or is refused right here; the caller never waits for a thread.
  bool admitted = false;
  try {
    admitted = core_->Admit(*item);
  } catch (...) {
    // Nothing of the item was kept (a new kind found no room): it stays the caller's.
    TZoObjectHandles::Process().Remove(item->handle_);
    core_->outstanding.fetch_sub(1);
    throw;
  }
  if (!admitted) {
    TZoObjectHandles::Process().Remove(item->handle_);
    core_->outstanding.fetch_sub(1);
    throw std::runtime_error("TZoThreadPoolManager: the manager thread has ended.");
  }
  return id;  // the item may be freed already: never touched again here
}

std::vector<std::int32_t> TZoThreadPoolManager::ScheduleBatch(
    std::vector<std::unique_ptr<TZoTPWorkItem>>&& items, std::uint8_t options) {
  for (const auto& item : items) {
    if (!item) throw std::invalid_argument("TZoThreadPoolManager: nil work item");
  }
  if (destroyed_.load())
    throw std::runtime_error("TZoThreadPoolManager: the pool has been destroyed.");
  std::vector<std::int32_t> ids;
  if (items.empty()) return ids;
  ids.reserve(items.size());
  std::vector<TZoTPWorkItem*> raw;
  raw.reserve(items.size());
  // One block of IDs: a batch's items count up without a gap.
  const auto count = static_cast<std::int32_t>(items.size());
  const std::int32_t first = last_id_.fetch_add(count) + 1;
  // One clock read for the batch: its items are scheduled together.
  const TDateTime now = clock_.UtcNow();
  const std::int64_t now_ms = clock_.MonotonicMilliseconds();
  try {
    for (std::int32_t i = 0; i < count; ++i) {
      TZoTPWorkItem& item = *items[static_cast<std::size_t>(i)];
      Prepare(item, first + i, options, now, now_ms);
      ids.push_back(first + i);  // room reserved above: cannot throw
      raw.push_back(&item);
    }
  } catch (...) {
    for (TZoTPWorkItem* item : raw) TZoObjectHandles::Process().Remove(item->handle_);
    throw;
  }
  core_->outstanding.fetch_add(count);
  auto give_back = [&] {
    for (TZoTPWorkItem* item : raw) TZoObjectHandles::Process().Remove(item->handle_);
    core_->outstanding.fetch_sub(count);
  };
  bool admitted = false;
  try {
    admitted = core_->AdmitBatch(raw);
  } catch (...) {
    give_back();  // nothing of the batch was kept: every item stays the caller's
    throw;
  }
  if (!admitted) {
    give_back();
    throw std::runtime_error("TZoThreadPoolManager: the manager thread has ended.");
  }
  // The pool owns them now; they may be freed already.
  for (auto& item : items) (void)item.release();
  items.clear();
  return ids;
}

std::int32_t TZoThreadPoolManager::ExecutingCount() const { return core_->executing.load(); }

std::int64_t TZoThreadPoolManager::OutstandingCount() const { return core_->outstanding.load(); }

// On the calling thread, so a cancel and a Schedule made after it by the same
// thread keep their order: the later item is never cancelled.
std::uint8_t TZoThreadPoolManager::CancelAll() {
  if (core_->InboxClosed()) return kZoPostLockTimedOut;
  core_->CancelItems(-1);
  return kZoPosted;
}

std::uint8_t TZoThreadPoolManager::Cancel(std::int32_t id) {
  if (destroyed_.load() || core_->InboxClosed()) return kZoPostLockTimedOut;
  core_->CancelItems(id);
  return kZoPosted;
}

void TZoThreadPoolManager::Deliver(std::uint32_t handle) {
  TZoTPWorkItem* item = TZoObjectHandles::Process().Find<TZoTPWorkItem>(handle);
  if (item == nullptr) {
    ReportError(-1, ZoFormat("TZoThreadPoolManager: unknown work item handle %u", {handle}));
    return;
  }
  Deliver(item);
}

void TZoThreadPoolManager::Deliver(TZoTPWorkItem* raw) {
  TZoObjectHandles::Process().Remove(raw->handle_);
  std::unique_ptr<TZoTPWorkItem> item(raw);  // freed after the handler, also when it raises
  core_->outstanding.fetch_sub(1);
  if (OnWorkItemDone) OnWorkItemDone(*this, *item);
}

void TZoThreadPoolManager::DeliverBacklog() {
  FirstError first;
  for (;;) {
    TZoTPItemList items = core_->TakeBacklog();
    if (items.empty()) break;
    while (TZoTPWorkItem* item = items.pop_front()) first.Run([&] { Deliver(item); });
  }
  first.Rethrow();
}

void TZoThreadPoolManager::ReportError(std::int32_t code, const std::string& text) {
  if (OnError) OnError(*this, code, text);
}

bool TZoThreadPoolManager::WaitUntilIdle(std::uint32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool quit_seen = false;
  std::uintptr_t quit_code = 0;
  struct Repost {
    bool& seen;
    std::uintptr_t& code;
    ~Repost() {
      if (seen) platform::PostQuitMessage(static_cast<int>(code));
    }
  } repost{quit_seen, quit_code};

  for (;;) {
    DeliverBacklog();
    if (core_->outstanding.load() == 0) return true;
    std::uint32_t slice = 50;
    if (timeout_ms != platform::kInfinite) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      slice = static_cast<std::uint32_t>(std::min<long long>(left, slice));
    }
    // After a quit only the pool's own windows are served; the quit waits for the caller.
    const platform::WindowHandle filter = quit_seen ? owner_->WindowHandle() : platform::kNoWindow;
    platform::WaitForWindowMessage(slice, filter);
    platform::WindowMessage msg;
    while (platform::PeekWindowMessage(msg, filter)) {
      if (msg.message == platform::kMsgQuit && msg.window == platform::kNoWindow) {
        quit_seen = true;
        quit_code = msg.wparam;
        break;
      }
      platform::DispatchWindowMessage(msg);
      msg = platform::WindowMessage{};
    }
  }
}

void TZoThreadPoolManager::Destroy() {
  if (destroyed_.exchange(true)) return;
  FirstError first;
  if (owner_->IsActive()) first.Run([&] { CancelAll(); });

  // From here no run starts: what is handed over but not started is taken
  // back and reported here; then a bounded wait for the runs in progress.
  TZoTPItemList claimed;
  int orphans = 0;
  {
    std::unique_lock guard(core_->lock);
    core_->closed = true;
    core_->TakeBackHandedOverLocked(claimed);
    const std::int32_t bound = core_->max_wait_on_terminate.load();
    auto none_in_flight = [&] { return core_->in_flight.empty(); };
    if (bound <= 0) {
      core_->run_ended.wait(guard, none_in_flight);
    } else {
      core_->run_ended.wait_for(guard, std::chrono::seconds(bound), none_in_flight);
    }
    core_->orphan_runs = true;
    orphans = static_cast<int>(core_->in_flight.size());
  }
  // A run that ended (or an item refused) just before is off the books but
  // may not be in the backlog yet: its thread puts it there right after the
  // lock, so the backlog delivered below misses nothing.
  while (core_->reporting.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  for (TZoTPWorkItem* item = claimed.front(); item != nullptr; item = claimed.Next(item)) {
    item->SetStatus(wisCanceled, "");
    item->CanceledBeforeRun();
  }

  // Stops the manager thread and delivers the Response queue.
  first.Run([&] { owner_->Stop(); });
  first.Run([&] { DeliverBacklog(); });
  while (TZoTPWorkItem* item = claimed.pop_front()) first.Run([&] { Deliver(item); });
  if (orphans > 0) {
    first.Run([&] {
      ReportError(-1, ZoFormat("TZoThreadPoolManager: %d work items were still executing at "
                               "destruction; each is freed when its Execute returns.",
                               {orphans}));
    });
  }
  core_->SetBacklogWindow(platform::kNoWindow);
  backlog_window_.reset();
  first.Rethrow();
}

}  // namespace ostrel::concurrency
