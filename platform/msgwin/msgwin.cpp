/*
 * Implements the message-window API over three parts: a per-thread ThreadQueue made lazily by a
 * thread_local holder, the process-wide WindowRegistry of window records, and the TimerService.
 * Posts find the target's record and push onto its queue, while retrieval and waits act on the
 * caller's own queue. Dispatch first checks that the window belongs to the calling thread, then
 * runs its procedure under the record's call lock. When a thread ends, its holder shuts the queue
 * down and retires every window it owned.
 */
#include "platform/msgwin/msgwin.h"

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/msgwin/thread_queue.h"
#include "platform/msgwin/timer_service.h"
#include "platform/msgwin/window_registry.h"

namespace ostrel::platform {

namespace {

using msgwin_detail::Clock;
using msgwin_detail::ThreadQueue;
using msgwin_detail::TimerService;
using msgwin_detail::WindowRegistry;

// The calling thread's queue; when the thread ends, its windows and messages go with it.
class QueueHolder {
 public:
  ~QueueHolder() {
    if (!queue_) return;
    std::vector<WindowMessage> dropped;
    // A window already removed by DestroyMessageWindow yields no record from Remove, so it is not
    // retired twice.
    for (WindowHandle window : queue_->Shutdown(dropped)) {
      if (auto record = WindowRegistry::Instance().Remove(window)) record->Retire();
    }
    // `dropped` frees the payloads here, after every lock is released.
  }

  const std::shared_ptr<ThreadQueue>& Get() {
    // The queue records the creating thread's id; owner() is compared with it to allow dispatch
    // and to answer IsWindowOfCurrentThread.
    if (!queue_) queue_ = std::make_shared<ThreadQueue>(std::this_thread::get_id());
    return queue_;
  }

 private:
  std::shared_ptr<ThreadQueue> queue_;
};

const std::shared_ptr<ThreadQueue>& CurrentQueue() {
  thread_local QueueHolder holder;
  return holder.Get();
}

}  // namespace

WindowHandle CreateMessageWindow(WindowProc proc) {
  // Storing DefaultWindowProc means dispatch can always call the procedure without checking it.
  if (!proc) proc = DefaultWindowProc;
  auto record = WindowRegistry::Instance().Add(CurrentQueue(), std::move(proc));
  return record ? record->handle : kNoWindow;
}

bool DestroyMessageWindow(WindowHandle window) {
  auto record = WindowRegistry::Instance().Remove(window);
  if (!record) return false;
  // `dropped` outlives RemoveWindow, so the payloads are freed on this thread after the queue's
  // lock is released.
  std::vector<WindowMessage> dropped;
  record->queue->RemoveWindow(window, dropped);
  record->Retire();
  return true;
}

bool IsMessageWindow(WindowHandle window) {
  return WindowRegistry::Instance().Find(window) != nullptr;
}

bool IsWindowOfCurrentThread(WindowHandle window) {
  auto record = WindowRegistry::Instance().Find(window);
  return record && record->queue->owner() == std::this_thread::get_id();
}

PostResult PostWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                             std::intptr_t lparam, PayloadPtr payload) {
  WindowMessage msg;
  msg.window = window;
  msg.message = message;
  msg.wparam = wparam;
  msg.lparam = lparam;
  // The payload is moved in before the checks, so a failed post frees it when msg goes out of
  // scope.
  msg.payload = std::move(payload);
  if (window == kNoWindow) return PostResult::kNoWindow;
  auto record = WindowRegistry::Instance().Find(window);
  if (!record) return PostResult::kNoWindow;
  return record->queue->Post(msg, /*ignore_limit=*/false);
}

void PostQuitMessage(int exit_code) {
  WindowMessage msg;
  msg.message = kMsgQuit;
  // Passing through intptr_t sign-extends a negative code, and RunMessageLoop casts back the same
  // way: -1 becomes an all-ones wparam and then -1 again.
  msg.wparam = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(exit_code));
  // The thread's own quit is never refused for a full queue: it is how the pump ends.
  CurrentQueue()->Post(msg, /*ignore_limit=*/true);
}

int GetWindowMessage(WindowMessage& out, WindowHandle filter) {
  // Any outcome but kTaken, such as a filter window destroyed during the wait, reads as -1.
  if (CurrentQueue()->TakeWait(filter, out) != ThreadQueue::Take::kTaken) return -1;
  return out.message == kMsgQuit ? 0 : 1;
}

bool PeekWindowMessage(WindowMessage& out, WindowHandle filter) {
  return CurrentQueue()->TakeNow(filter, out) == ThreadQueue::Take::kTaken;
}

WaitResult WaitForWindowMessage(std::uint32_t timeout_ms, WindowHandle filter) {
  return CurrentQueue()->Wait(timeout_ms, filter);
}

bool DispatchWindowMessage(WindowMessage& msg, std::intptr_t* result) {
  if (msg.window == kNoWindow || msg.message == kMsgQuit) return false;
  auto record = WindowRegistry::Instance().Find(msg.window);
  if (!record || record->queue->owner() != std::this_thread::get_id()) return false;
  // The record keeps the procedure alive even if it destroys its own window.
  std::lock_guard lock(record->call_mu);
  // alive is rechecked under call_mu, so a window retired between Find and taking the lock does
  // not run.
  if (!record->alive) return false;
  const std::intptr_t r = (*record->proc)(msg);
  if (result) *result = r;
  return true;
}

std::intptr_t DefaultWindowProc(WindowMessage& /*msg*/) { return 0; }

int RunMessageLoop(WindowHandle filter) {
  for (;;) {
    WindowMessage msg;
    const int r = GetWindowMessage(msg, filter);
    if (r < 0) return -1;
    if (r == 0) return static_cast<int>(static_cast<std::intptr_t>(msg.wparam));
    DispatchWindowMessage(msg);
  }
}

bool PumpPendingMessages(WindowHandle filter) {
  WindowMessage msg;
  while (PeekWindowMessage(msg, filter)) {
    if (msg.message == kMsgQuit) return false;
    DispatchWindowMessage(msg);
    // Resetting frees a payload the procedure left behind before the next peek.
    msg = WindowMessage{};
  }
  return true;
}

bool SetWindowTimer(WindowHandle window, std::uintptr_t id, std::uint32_t interval_ms) {
  auto record = WindowRegistry::Instance().Find(window);
  if (!record) return false;
  // For example, 0 ms and 5 ms both become 10 ms.
  if (interval_ms < kMinTimerInterval) interval_ms = kMinTimerInterval;
  const auto due = Clock::now() + std::chrono::milliseconds(interval_ms);
  auto generation = record->queue->SetTimer(window, id, interval_ms);
  // When SetTimer gives no generation, nothing is scheduled.
  if (!generation) return false;
  TimerService::Instance().Schedule(due, record->queue, window, id, *generation);
  return true;
}

bool KillWindowTimer(WindowHandle window, std::uintptr_t id) {
  auto record = WindowRegistry::Instance().Find(window);
  return record && record->queue->KillTimer(window, id);
}

int MessageQueueFd() { return CurrentQueue()->ReadinessFd(); }

void SetMessageWakeHook(std::function<void()> hook) {
  CurrentQueue()->SetWakeHook(std::move(hook));
}

}  // namespace ostrel::platform
