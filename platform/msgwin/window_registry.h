// The process's table of message windows: handle to owning queue and procedure.
//
// Internal to the message-window layer; safe from any thread. A handle carries the
// process id in its high 32 bits, so handles of other processes are never found here.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/msgwin/message.h"
#include "platform/msgwin/thread_queue.h"

namespace ostrel::platform::msgwin_detail {

struct WindowRecord {
  WindowHandle handle = kNoWindow;
  std::shared_ptr<ThreadQueue> queue;
  std::shared_ptr<const WindowProc> proc;
  // Held by the owner thread around each call of proc (recursively, for nested pumps);
  // taking it to clear `alive` waits out a call in progress on the owner thread.
  std::recursive_mutex call_mu;
  bool alive = true;

  // After this returns, proc is not running (but on this very thread) and never runs again.
  void Retire() {
    std::lock_guard lock(call_mu);
    alive = false;
  }
};

class WindowRegistry {
 public:
  static WindowRegistry& Instance();

  // Registers a new window of queue and returns its record; nullptr when the queue's
  // thread has ended.
  std::shared_ptr<WindowRecord> Add(std::shared_ptr<ThreadQueue> queue, WindowProc proc);
  std::shared_ptr<WindowRecord> Find(WindowHandle handle) const;
  std::shared_ptr<WindowRecord> Remove(WindowHandle handle);

 private:
  WindowRegistry() = default;

  mutable std::shared_mutex mu_;
  std::unordered_map<WindowHandle, std::shared_ptr<WindowRecord>> windows_;
  std::uint32_t last_serial_ = 0;
};

}  // namespace ostrel::platform::msgwin_detail
