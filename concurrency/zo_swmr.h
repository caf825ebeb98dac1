// TZoSWMR: a single-writer/multiple-reader lock shared by name.
//
// Objects: Name+"$MTX" (mutex; a writer holds it for the whole write, a
// reader briefly to register or leave), Name+"$EVT" (manual-reset event,
// signalled while no reader holds the lock), Name+"$SEM" (semaphore whose
// count is the number of readers). A writer waits for {mutex, no-readers}
// atomically; a waiting writer does not keep new readers out.
// State and nesting belong to the instance, not the thread: a second thread
// using a locked instance gets success without waiting, so each thread uses
// its own instance or callers serialise. Pair every successful WaitToRead or
// WaitToWrite with one Done. WaitTo* return false on time-out; a failed wait
// (bad handle) throws platform::PlatformError and changes nothing; an
// abandoned mutex counts as acquired. Leaving a read lock takes the mutex for
// a few steps: when another holder keeps it past kZoLeaveReadTimeoutMs (a
// stuck process, or any program of the user that opened the name), Done
// throws EZoSync and changes nothing, so it may be called again. The
// destructor leaves a held lock (a read lock as far as the mutex allows).
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/kernel_objects.h"

namespace ostrel::concurrency {

inline constexpr std::uint32_t kZoLeaveReadTimeoutMs = 10000;

class TZoSWMR {
 public:
  enum State : std::uint8_t { kUnlocked = 0, kReading = 1, kWriting = 2 };

  explicit TZoSWMR(const std::string& name);
  virtual ~TZoSWMR();
  TZoSWMR(const TZoSWMR&) = delete;
  TZoSWMR& operator=(const TZoSWMR&) = delete;

  virtual void Done();
  virtual bool WaitToRead(std::uint32_t timeout_ms);
  virtual bool WaitToWrite(std::uint32_t timeout_ms);

  State LockState() const { return state_; }
  std::int32_t Nesting() const { return nesting_; }
  const std::string& Name() const { return name_; }

 protected:
  virtual void DoneReading();
  virtual void DoneWriting();

 private:
  void Close() noexcept;

  State state_ = kUnlocked;
  platform::ObjectHandle no_readers_event_ = platform::kNullHandle;
  platform::ObjectHandle mutex_ = platform::kNullHandle;
  std::string name_;
  platform::ObjectHandle reader_count_ = platform::kNullHandle;
  std::int32_t nesting_ = 0;
};

}  // namespace ostrel::concurrency
