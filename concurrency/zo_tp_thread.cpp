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
    timeout = core_->Dispatch();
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
  } else if (message.id == kZoTPMsgSystemPoolMissing) {
    throw std::runtime_error(message.text);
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
      core_->SetMaxPooled(ZoStrToInt(data));
      break;
    case kZoTPMsgMaxQueuedTime:
      core_->SetMaxQueuedTime(ZoStrToInt(data));
      break;
    case kZoTPMsgMaxQueueLength:
      core_->SetMaxQueueLength(ZoStrToInt(data));
      break;
    case kZoTPMsgMaxWaitOnTerminate:
      ZoStrToInt(data);  // the bound is kept by the pool, which does the waiting
      break;
    case kZoTPMsgCancelAll:
      core_->CancelItems(-1);
      break;
    case kZoTPMsgCancelId:
      core_->CancelItems(ZoStrToInt(data));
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

// An item sent by handle through the Control queue: admitted as Schedule does.
void TZoTPThread::Enqueue(TZoTPWorkItem& item) {
  if (closing_ || !core_->Admit(item)) core_->PushCanceled(&item);
}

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
    // Nothing is admitted from here, so a Schedule after the reports below fails.
    TZoTPItemList left;
    core_->EndAdmission(left);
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
    core_->StopTicks();
    while (TZoTPWorkItem* item = left.pop_front()) core_->PushCanceled(item);
    // Runs still on the system pool come back through the backlog.
    if (clock_subscription_ != 0) core_->clock.Unsubscribe(clock_subscription_);
    clock_subscription_ = 0;
  }
  CloseHandleAndZero(work_event_);
}

}  // namespace ostrel::concurrency
