#include "concurrency/zo_tp_thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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
    } else if (r != platform::kWaitObject0 + 2 && r != platform::kWaitTimeout) {
      return;  // terminate request, or a failed wait
    }
    ProcessPosted();
    timeout = DispatchQueue();
  }
}

void TZoTPThread::ProcessPosted() {
  // Until the inbox is found empty: a wake consumed while a message was
  // handled must not leave later messages unread.
  for (;;) {
    for (TZoTPCore::Message& m : core_->TakePosted()) posted_.push_back(std::move(m));
    if (posted_.empty()) return;
    // One at a time off the front: when a message raises, the rest stay for Cleanup.
    while (!posted_.empty()) {
      const TZoTPCore::Message message = std::move(posted_.front());
      posted_.pop_front();
      Process(message);
    }
  }
}

void TZoTPThread::Process(const TZoTPCore::Message& message) {
  if (message.id == kZoTPMsgEnqueue) {
    Enqueue(*message.item);
  } else {
    ProcessMessage(message.id, message.text);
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
    // Runs report their own ends and refusals are reported inline, so a
    // posted 7 is never ours: acting on it would report an item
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
  if (WaitingQueueFull()) {
    item.SetStatus(wisRejected, kQueueTooLongText);
    ReportDone(item);
    return;
  }
  waiting_.push_back(&item);
  core_->queued.fetch_add(1);
}

bool TZoTPThread::WaitingQueueFull() {
  auto full = [this] {
    return max_queue_length_ > 0 && waiting_.size() >= static_cast<std::size_t>(max_queue_length_);
  };
  // Items handed over whose run has not begun are about to get a thread
  // (the system pool starts threads for work that is stuck): until they
  // have, the room they hold is not known to stay taken.
  const auto deadline = std::chrono::steady_clock::now() + kStartGrace;
  while (full() && core_->unstarted.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    platform::WaitForObject(work_event_, 1);
    DispatchQueue();
  }
  return full();
}

bool TZoTPThread::HasRoom() const { return max_pooled_ == 0 || core_->pooled.load() < max_pooled_; }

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
      core_->queued.fetch_sub(1);
      head.SetStatus(wisRejected, kMaxWaitExceededText);
      ReportDone(head);
      continue;
    }
    if (room) {
      waiting_.pop_front();
      core_->queued.fetch_sub(1);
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
  bool claimed = false;
  const std::uint32_t code = core_->HandOver(item, flags, &claimed);
  if (code == 0) return true;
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
    for (const auto& [item, token] : core_->in_flight) {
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
    core_->queued.fetch_sub(1);
    ReportDone(*item);
  }
}

// The done notification (message 7 to the owner) goes in process: the
// backlog takes any number of them, and one window message delivers a batch.
void TZoTPThread::ReportDone(TZoTPWorkItem& item) { core_->PushDone(&item); }

void TZoTPThread::DrainControlQuietly() {
  try {
    ProcessControlQueue();
  } catch (...) {
    // Every record was read; a bad one has nothing more to give.
  }
}

void TZoTPThread::Cleanup() {
  if (core_) {
    // From here posts fail; what was posted before is handled as cancelled.
    for (TZoTPCore::Message& m : core_->CloseInbox()) posted_.push_back(std::move(m));
    closing_ = true;
    DrainControlQuietly();
    while (!posted_.empty()) {
      const TZoTPCore::Message message = std::move(posted_.front());
      posted_.pop_front();
      try {
        Process(message);
      } catch (...) {
        // Closing: a message that raises has nothing more to give.
      }
    }
    core_->SetManagerWake(platform::kNullHandle);
    std::vector<TZoTPWorkItem*> left(waiting_.rbegin(), waiting_.rend());
    waiting_.clear();
    for (TZoTPWorkItem* item : left) {
      item->SetStatus(wisCanceled, "");
      core_->queued.fetch_sub(1);
      ReportDone(*item);
    }
    // Runs still on the system pool come back through the backlog.
    if (clock_subscription_ != 0) core_->clock.Unsubscribe(clock_subscription_);
    clock_subscription_ = 0;
  }
  CloseHandleAndZero(work_event_);
}

}  // namespace ostrel::concurrency
