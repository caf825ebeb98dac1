/*
 * Runs a TNamedThread body on a std::thread and lets any number of callers wait for its end. lock_
 * guards the start flag, the std::thread, the body's thread id and the fatal message. The first
 * waiter moves the std::thread out and joins it; any later waiter waits on the manual-reset
 * terminated event, which the body sets as its last step and which stays set.
 */
#include "concurrency/zo_named_thread.h"

#include <exception>

#include "concurrency/dsi_win32.h"
#include "concurrency/zo_thread_names.h"

namespace ostrel::concurrency {
namespace {

// Never throws: an empty text becomes "exception", and a failed copy gives an empty string.
std::string KeepMessage(const char* text) noexcept {
  try {
    std::string message(text);
    return message.empty() ? std::string("exception") : message;
  } catch (...) {
    return std::string();
  }
}

}  // namespace

TNamedThread::TNamedThread(std::string name)
    : name_(thread_names::ShortName(name)),
      terminate_event_(platform::CreateEventObject(true, false, "")),
      terminated_event_(platform::CreateEventObject(true, false, "")) {}

TNamedThread::~TNamedThread() {
  StopAndWait();
  CloseHandleAndZero(terminated_event_);
  CloseHandleAndZero(terminate_event_);
}

void TNamedThread::Start() {
  std::lock_guard guard(lock_);
  // If creating the thread throws, started_ stays false.
  if (started_) return;
  thread_ = std::thread([this] { Execute(); });
  started_ = true;
}

bool TNamedThread::Started() const {
  std::lock_guard guard(lock_);
  return started_;
}

void TNamedThread::Terminate() {
  terminated_.store(true);
  platform::LastErrorKeeper keep;
  platform::SetEventObject(terminate_event_);
}

void TNamedThread::WaitFor() {
  std::thread joined;
  {
    std::lock_guard guard(lock_);
    // A wait from the body itself would never end, so it returns at once.
    if (!started_ || body_thread_ == std::this_thread::get_id()) return;
    // Moving the thread out under the lock lets only one caller join it.
    joined = std::move(thread_);
  }
  if (joined.joinable()) {
    joined.join();
  } else {
    // Another caller is joining; the body has ended once this event is set.
    // A join, as above: only the body's own end sets it, no other program.
    platform::LastErrorKeeper keep;
    platform::WaitForObject(terminated_event_, platform::kInfinite);
  }
}

void TNamedThread::StopAndWait() {
  if (Started()) Terminate();
  WaitFor();
}

std::string TNamedThread::FatalExceptionMessage() const {
  std::lock_guard guard(lock_);
  return fatal_message_;
}

void TNamedThread::Execute() noexcept {
  {
    std::lock_guard guard(lock_);
    // Recorded first, so a WaitFor from inside Work returns instead of joining itself.
    body_thread_ = std::this_thread::get_id();
  }
  try {
    thread_names::Add(name_, this);
  } catch (...) {
    // The list is for diagnostics only; a thread runs without its entry.
  }
  running_.store(true);
  std::string failure;
  try {
    Work();
  } catch (const std::exception& e) {
    failure = KeepMessage(e.what());
  } catch (...) {
    failure = KeepMessage("unknown exception");
  }
  running_.store(false);
  thread_names::RemoveCurrent();
  if (!failure.empty()) {
    std::lock_guard guard(lock_);
    // Stored before the terminated event is set, so a caller that has waited sees it.
    fatal_message_ = std::move(failure);
  }
  Terminate();
  platform::LastErrorKeeper keep;
  platform::SetEventObject(terminated_event_);
}

}  // namespace ostrel::concurrency
