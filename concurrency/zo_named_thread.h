// TNamedThread: a thread with a name, a terminate event and a terminated
// event (both manual-reset, unnamed, initially clear).
//
// C++ cannot run a virtual body before the derived constructor has finished,
// so a thread is always made suspended and runs at Start() (called at most
// once; later calls do nothing). The body:
//   enter the thread-name list; Running := true; Work();
//   whether Work returned or threw: Running := false; leave the list;
//   Terminate(); set TerminatedEvent.
// No exception leaves the body: one thrown by Work is kept and readable with
// FatalExceptionMessage().
// Terminate() sets the terminated flag and TerminateEvent; Work is expected
// to wait on TerminateEvent among its objects and return when it is set.
// StopAndWait() terminates and joins. A descendant whose Work uses its own
// members must call StopAndWait() in its own destructor; the base destructor
// calls it too (always terminating and joining before the events close).
// Running(), Terminated() and the events are safe to use from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/kernel_objects.h"

namespace ostrel::concurrency {

class TNamedThread {
 public:
  explicit TNamedThread(std::string name);
  virtual ~TNamedThread();
  TNamedThread(const TNamedThread&) = delete;
  TNamedThread& operator=(const TNamedThread&) = delete;

  void Start();
  void Terminate();
  // Terminates, then waits until the body has ended (no-op when never started
  // or already joined). Must not be called from the thread itself.
  void StopAndWait();
  // Waits until the body has ended, without terminating it.
  void WaitFor();

  const std::string& Name() const { return name_; }
  bool Running() const { return running_.load(); }
  bool Terminated() const { return terminated_.load(); }
  bool Started() const;
  platform::ObjectHandle TerminateEvent() const { return terminate_event_; }
  platform::ObjectHandle TerminatedEvent() const { return terminated_event_; }
  // The message of an exception that ended Work, empty when none did.
  std::string FatalExceptionMessage() const;

 protected:
  virtual void Work() = 0;

 private:
  void Execute() noexcept;

  std::string name_;
  std::atomic<bool> running_{false};
  std::atomic<bool> terminated_{false};
  platform::ObjectHandle terminate_event_;
  platform::ObjectHandle terminated_event_;
  mutable std::mutex lock_;  // guards the fields below
  bool started_ = false;
  std::thread thread_;
  std::thread::id body_thread_;
  std::string fatal_message_;
};

}  // namespace ostrel::concurrency
