#include "concurrency/zo_tp_thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <thread>

#include "concurrency/dsi_win32.h"
#include "concurrency/zo_format.h"
#include "concurrency/zo_object_handles.h"
#include "platform/kernel/last_error.h"
#include "platform/threadpool/system_thread_pool.h"

namespace ostrel::concurrency {

std::int32_t ZoStrToInt(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  const bool blank_start = !text.empty() && (text[0] == ' ' || text[0] == '\t');
  if (text.empty() || blank_start || *end != '\0' || errno == ERANGE ||
      value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
  }
  return static_cast<std::int32_t>(value);
}

TZoTPThread::TZoTPThread(const std::string& thread_name) : TZoWorkerPairThread(thread_name) {}

TZoTPThread::~TZoTPThread() { StopAndWait(); }

bool TZoTPThread::Initialize() {
  if (!core_) return SetError(-1, "TZoTPThread: no pool attached");
  work_event_ = platform::CreateEventObject(false, false, "");
  if (work_event_ == platform::kNullHandle) platform::ThrowLastPlatformError();
  core_->SetManagerWake(work_event_);
  const platform::ObjectHandle wake = work_event_;
  clock_subscription_ = core_->clock.Subscribe([wake] {
    platform::LastErrorKeeper keep;
    platform::SetEventObject(wake);
  });
  return true;
}

void TZoTPThread::Run() {
  const platform::ObjectHandle handles[] = {TerminateEvent(), ControlEvent(), work_event_};
  std::uint32_t timeout = platform::kInfinite;
  for (;;) {
    const std::uint32_t r = platform::WaitForObjects(handles, false, timeout);
    if (r == platform::kWaitObject0 + 1) {
      ProcessControlQueue();
      TakeFinishedRuns();
      timeout = DispatchQueue();
    } else if (r == platform::kWaitObject0 + 2 || r == platform::kWaitTimeout) {
      TakeFinishedRuns();
      timeout = DispatchQueue();
    } else {
      return;  // terminate request, or a failed wait
    }
  }
}

TZoTPWorkItem& TZoTPThread::ItemOf(std::int32_t value) const {
  const auto handle = static_cast<std::uint32_t>(value);
  TZoTPWorkItem* item = TZoObjectHandles::Process().Find<TZoTPWorkItem>(handle);
  if (item == nullptr) {
    throw std::runtime_error(ZoFormat("TZoTPThread: unknown work item handle %u", {handle}));
  }
  return *item;
}

void TZoTPThread::ProcessMessage(std::uint32_t msg_id, const std::string& data) {
  switch (msg_id) {
    case kZoTPMsgMaxPooled:
      max_pooled_ = ZoStrToInt(data);
      break;
    case kZoTPMsgMaxQueuedTime:
      max_queued_time_ = ZoStrToInt(data);
      break;
    case kZoTPMsgMaxQueueLength:
      max_queue_length_ = ZoStrToInt(data);
      break;
    case kZoTPMsgMaxWaitOnTerminate:
      ZoStrToInt(data);  // the bound is kept by the pool, which does the waiting
      break;
    case kZoTPMsgCancelAll:
      CancelWorkItems(-1);
      break;
    case kZoTPMsgCancelId:
      CancelWorkItems(ZoStrToInt(data));
      break;
    default:
      break;
  }
}

void TZoTPThread::ProcessMessage(std::uint32_t msg_id, std::int32_t value) {
  if (msg_id == kZoTPMsgEnqueue) {
    Enqueue(ItemOf(value));
  } else if (msg_id == kZoTPMsgFinished) {
    // Ends come in process (TakeFinishedRuns) and refusals are reported
    // inline, so a posted 7 is never ours: acting on it would report an item
    // twice, or free one that is still running.
    ItemOf(value);
  }
}

void TZoTPThread::Enqueue(TZoTPWorkItem& item) {
  {
    std::lock_guard guard(item.lock_);
    item.control_queue_name_ = PairName() + "/Control";
    item.queue_size_ = QueueSize();
    item.worker_pair_name_ = PairName();
  }
  if (closing_) {
    item.SetStatus(wisCanceled, "");
    ReportDone(item);
    return;
  }
  item.arrival_ = ++arrivals_;
  // An item waits only when no thread may take it, and only those count
  // towards the queue limit: what is waiting goes first, then this one
  // straight on while there is room.
  if (!waiting_.empty()) DispatchQueue();
  if (waiting_.empty() && HasRoom()) {
    StartWorkItem(item);
    return;
  }
  if (max_queue_length_ > 0 && waiting_.size() >= static_cast<std::size_t>(max_queue_length_)) {
    item.SetStatus(wisRejected, kQueueTooLongText);
    ReportDone(item);
    return;
  }
  waiting_.push_back(&item);
  core_->queued.Increment(1);
}

bool TZoTPThread::HasRoom() const {
  return max_pooled_ == 0 || core_->pooled.Value() < max_pooled_;
}

std::uint32_t TZoTPThread::DispatchQueue() {
  while (!waiting_.empty()) {
    TZoTPWorkItem& head = *waiting_.front();
    const bool room = HasRoom();
    const std::int64_t deadline =
        head.enqueue_monotonic_ms_ + static_cast<std::int64_t>(max_queued_time_) * 1000;
    const std::int64_t remaining = deadline - core_->clock.MonotonicMilliseconds();
    // Only an item that had to wait for room can have waited too long; one
    // that arrives while there is room goes straight on, whatever the tick.
    const bool waited_for_room = head.arrival_ <= last_arrival_at_full_;
    if (remaining < 0 && (waited_for_room || !room)) {
      waiting_.pop_front();
      core_->queued.Decrement(1);
      head.SetStatus(wisRejected, kMaxWaitExceededText);
      ReportDone(head);
      continue;
    }
    if (room) {
      waiting_.pop_front();
      core_->queued.Decrement(1);
      StartWorkItem(head);
      continue;
    }
    // No room: everything queued so far waits for it. Sleep until the
    // head's deadline unless something else wakes us.
    last_arrival_at_full_ = arrivals_;
    const std::int64_t cap = platform::kInfinite - 1;
    return static_cast<std::uint32_t>(std::min(remaining, cap));
  }
  return platform::kInfinite;
}

bool TZoTPThread::StartWorkItem(TZoTPWorkItem& item) {
  if (!platform::SystemThreadPool::Instance().Available()) {
    item.SetStatus(wisSystemPoolFailed, "QueueUserWorkItem is not available");
    ReportDone(item);
    throw std::runtime_error("QueueUserWorkItem is not available");
  }
  std::uint32_t flags = 0;
  if (item.options_ & kWorkItemIoThread) flags |= platform::kWtExecuteInIoThread;
  if (item.options_ & kWorkItemLongFunction) flags |= platform::kWtExecuteLongFunction;
  running_[item.handle_] = &item;
  bool claimed = false;
  const std::uint32_t code = core_->HandOver(item, flags, &claimed);
  if (code == 0) return true;
  running_.erase(item.handle_);
  if (claimed) return false;  // the pool's destruction reports it
  if (code == kZoHandOverClosed) {
    item.SetStatus(wisCanceled, "");
  } else {
    item.SetStatus(wisSystemPoolFailed, platform::SystemErrorMessage(code));
  }
  ReportDone(item);
  return false;
}

void TZoTPThread::CancelWorkItems(std::int32_t id) {
  {
    std::lock_guard guard(core_->lock);
    for (auto& [handle, item] : running_) {
      if (id != -1 && item->id_ != id) continue;
      // Only a run that has not ended can be cancelled.
      if (item->run_state_ == TZoTPWorkItem::RunState::kHandedOver ||
          item->run_state_ == TZoTPWorkItem::RunState::kRunning) {
        item->Cancel();
      }
    }
  }
  std::deque<TZoTPWorkItem*> kept;
  std::vector<TZoTPWorkItem*> cancelled;
  for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
    if (id == -1 || (*it)->id_ == id) {
      cancelled.push_back(*it);
    } else {
      kept.push_front(*it);
    }
  }
  waiting_.swap(kept);
  for (TZoTPWorkItem* item : cancelled) {  // newest first
    item->SetStatus(wisCanceled, "");
    core_->queued.Decrement(1);
    ReportDone(*item);
  }
}

void TZoTPThread::WorkItemFinished(TZoTPWorkItem& item) {
  running_.erase(item.handle_);
  ReportDone(item);
}

void TZoTPThread::TakeFinishedRuns() {
  for (std::uint32_t handle : core_->TakeFinished()) {
    TZoTPWorkItem* item = TZoObjectHandles::Process().Find<TZoTPWorkItem>(handle);
    if (item != nullptr) WorkItemFinished(*item);
  }
}

void TZoTPThread::ReportDone(TZoTPWorkItem& item) {
  const std::uint32_t handle = item.handle_;
  // The Response queue may be full while the creating thread does not pump:
  // the notification then waits in the backlog instead of ending this thread.
  if (TrySendToOwner(kZoTPMsgFinished, ZoIntegerBytes(static_cast<std::int32_t>(handle))) !=
      kZoPosted) {
    core_->PushDone(handle);
  }
}

void TZoTPThread::DrainControlQuietly() {
  try {
    ProcessControlQueue();
  } catch (...) {
    // Every record was read; a bad one has nothing more to give.
  }
}

void TZoTPThread::CloseGate() {
  // Posters hold the gate while they post (retrying into a full queue), so
  // keep reading until none is left, then mark the manager gone.
  for (;;) {
    if (core_->gate.try_lock()) {
      core_->manager_gone.store(true);
      core_->gate.unlock();
      return;
    }
    DrainControlQuietly();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TZoTPThread::Cleanup() {
  if (core_) {
    CloseGate();
    closing_ = true;
    DrainControlQuietly();
    core_->SetManagerWake(platform::kNullHandle);  // later ends go to the backlog
    TakeFinishedRuns();
    std::vector<TZoTPWorkItem*> left(waiting_.rbegin(), waiting_.rend());
    waiting_.clear();
    for (TZoTPWorkItem* item : left) {
      item->SetStatus(wisCanceled, "");
      core_->queued.Decrement(1);
      ReportDone(*item);
    }
    // Runs still on the system pool come back through the backlog.
    running_.clear();
    if (clock_subscription_ != 0) core_->clock.Unsubscribe(clock_subscription_);
    clock_subscription_ = 0;
  }
  CloseHandleAndZero(work_event_);
}

}  // namespace ostrel::concurrency
