// Hidden message windows and per-thread message queues.
//
// Contract:
// - Every thread has one message queue, made on first use. A window belongs to the
//   thread that creates it and is served only there: its messages are dispatched to its
//   window procedure only by that thread, and only while that thread retrieves and
//   dispatches them (GetWindowMessage / PeekWindowMessage + DispatchWindowMessage, or
//   the loops below). A thread that never pumps never runs them.
// - PostWindowMessage works from any thread and never blocks. It fails, freeing the
//   payload, for a window that was destroyed, a window whose thread has ended, a handle
//   of another process, and when the target queue already holds kMaxPostedMessages.
//   Posts from one thread to one window are retrieved in the order they were made.
// - DestroyMessageWindow (any thread) drops the window's queued messages, freeing their
//   payloads, and kills its timers. When a thread ends, its windows are destroyed so.
//   Payload destructors run on the destroying thread, outside every lock of this layer.
// - Retrieval takes the oldest message that matches the filter: kNoWindow matches every
//   message of the thread, a window handle only that window's. Thread messages (window
//   0, such as the quit of PostQuitMessage) are seen by unfiltered retrieval only. A
//   message kMsgQuit ends a pump; posted to a window it ends a pump filtered on it.
// - Timers: SetWindowTimer arms an interval timer (ms, monotonic clock) whose expiries
//   arrive as kMsgTimer messages with wparam = the timer id, in arrival order with the
//   posted messages. Expiries that are not yet retrieved coalesce into one message.
// - The wake hook of a thread is called, on whichever thread makes it so, when that
//   thread's queue goes from holding no message to holding one (a post or a timer
//   expiry), and at once when it is set while messages wait. The hook's owner is
//   expected to drain the queue with unfiltered retrieval; it is not called again until
//   the queue has been empty and receives a message again. Hook calls are serialised; once
//   SetMessageWakeHook returns, the previous hook is not running and will not be called again. A
//   hook must be quick and must not wait for the queue's own thread.
// - For poll()-based loops, MessageQueueFd gives a descriptor that is readable exactly
//   while the thread's queue holds a message; it needs no hook.
// - An exception thrown by a window procedure passes to the caller of the dispatch (or
//   of the loop); the message's payload is freed on the way.
//
// Typical uses: a component that hands work to its creating thread creates a window
// there and has other threads post to it. To end such a window and serve what reached
// it first, post kMsgQuit to it and run RunMessageLoop(window) on its thread, then
// destroy it. A thread that must wait for something while still serving its windows
// loops on PumpPendingMessages() and WaitForWindowMessage(time-out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/msgwin/message.h"

namespace ostrel::platform {

// Most posted messages one queue holds; a post beyond it fails with kQueueFull.
inline constexpr std::size_t kMaxPostedMessages = 10000;

// Shortest timer interval; shorter intervals (0 included) are raised to it.
inline constexpr std::uint32_t kMinTimerInterval = 10;

enum class PostResult { kPosted, kNoWindow, kQueueFull };

enum class WaitResult { kMessage, kTimeout, kFailed };

// Creates a window of the calling thread. An empty procedure behaves as
// DefaultWindowProc. Never returns kNoWindow.
WindowHandle CreateMessageWindow(WindowProc proc);

// Destroys the window from any thread. False when it does not exist (any more). Called
// from another thread while the owner runs the window's procedure, it waits for that
// call to return (so a procedure must not wait for a thread that destroys its window);
// once it returns, the procedure never runs again.
bool DestroyMessageWindow(WindowHandle window);

// True while the window exists.
bool IsMessageWindow(WindowHandle window);

// True when the window exists and belongs to the calling thread.
bool IsWindowOfCurrentThread(WindowHandle window);

// Queues a message for the window. Never blocks; on failure the payload is freed.
PostResult PostWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                             std::intptr_t lparam, PayloadPtr payload = nullptr);

// Queues kMsgQuit with wparam = exit_code as a message of the calling thread.
void PostQuitMessage(int exit_code);

// Waits for the oldest matching message and moves it into out. Returns 1 for a message,
// 0 for kMsgQuit (also moved into out), -1 when filter is not a window of the calling
// thread (also when it is destroyed during the wait).
int GetWindowMessage(WindowMessage& out, WindowHandle filter = kNoWindow);

// As GetWindowMessage without waiting: true when a matching message was moved into out
// (kMsgQuit included), false when there is none or filter is not a window of this thread.
bool PeekWindowMessage(WindowMessage& out, WindowHandle filter = kNoWindow);

// Waits until a matching message is queued, at most timeout_ms (kInfiniteWait: no
// deadline; 0: never sleeps). Takes nothing out of the queue. kFailed: filter is not a
// window of the calling thread.
WaitResult WaitForWindowMessage(std::uint32_t timeout_ms, WindowHandle filter = kNoWindow);

// Calls the window's procedure with msg on the calling thread. False, running nothing,
// when msg has no window, the window no longer exists or belongs to another thread, or
// msg is kMsgQuit. The payload left in msg is freed when msg is.
bool DispatchWindowMessage(WindowMessage& msg, std::intptr_t* result = nullptr);

// Procedure for messages a window does not handle: does nothing and returns 0.
std::intptr_t DefaultWindowProc(WindowMessage& msg);

// Retrieves with GetWindowMessage and dispatches until kMsgQuit, returning the quit's
// wparam as an int, or -1 when retrieval fails.
int RunMessageLoop(WindowHandle filter = kNoWindow);

// Dispatches every matching message already queued, without waiting. Returns false when
// it took kMsgQuit (and stopped there), true otherwise.
bool PumpPendingMessages(WindowHandle filter = kNoWindow);

// Arms (or re-arms, restarting its interval and dropping an expiry not yet retrieved)
// timer id of the window, from any thread. False when the window does not exist.
bool SetWindowTimer(WindowHandle window, std::uintptr_t id, std::uint32_t interval_ms);

// Stops timer id of the window and removes its pending expiry. False when no such timer.
bool KillWindowTimer(WindowHandle window, std::uintptr_t id);

// Sets (or clears, with an empty function) the calling thread's wake hook.
void SetMessageWakeHook(std::function<void()> hook);

// The calling thread's readiness descriptor, for loops that poll(): readable exactly
// while the thread's queue holds a message (any window, timers included). Owned by the
// queue and closed when the thread ends; never read or close it. -1 on failure.
int MessageQueueFd();

// A window that lives as long as this object (RAII around CreateMessageWindow).
class MessageWindow {
 public:
  explicit MessageWindow(WindowProc proc) : handle_(CreateMessageWindow(std::move(proc))) {}
  ~MessageWindow() { DestroyMessageWindow(handle_); }
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  WindowHandle handle() const { return handle_; }

 private:
  WindowHandle handle_;
};

}  // namespace ostrel::platform
