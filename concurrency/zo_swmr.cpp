/*
 * Builds a single-writer, multiple-reader lock across processes from three named objects: a mutex
 * N$MTX, a manual-reset event N$EVT that is signaled while no reader holds the lock, and a
 * semaphore N$SEM whose count is the number of readers. A reader holds the mutex only long enough
 * to add one to the semaphore. A writer waits for the mutex and the event together and keeps the
 * mutex until Done. nesting_ and state_ belong to this object only, so re-entry skips the named
 * objects.
 */
#include "concurrency/zo_swmr.h"

#include "concurrency/dsi_win32.h"
#include "concurrency/zo_format.h"
#include "concurrency/zo_security.h"
#include "concurrency/zo_sync_error.h"

namespace ostrel::concurrency {
namespace {

using platform::kWaitAbandoned0;
using platform::kWaitObject0;
using platform::kWaitTimeout;

// A grant or an abandoned mutex is an acquisition; a time-out is not; a
// failed wait raises.
bool Acquired(std::uint32_t result) {
  // A time-out is not an acquisition; any other result outside the two ranges raises the platform
  // error.
  if (result == kWaitTimeout) return false;
  if (result >= kWaitObject0 && result < kWaitObject0 + platform::kMaximumWaitObjects) return true;
  if (result >= kWaitAbandoned0 && result < kWaitAbandoned0 + platform::kMaximumWaitObjects) {
    return true;
  }
  platform::ThrowLastPlatformError();
}

// An empty name or one made only of spaces counts as blank.
bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

}  // namespace

TZoSWMR::TZoSWMR(const std::string& name) : name_(name) {
  if (IsBlank(name)) throw EZoSync("Name is not set");
  try {
    mutex_ = ZoCreateMutex(false, name + "$MTX");
    if (!mutex_) platform::ThrowLastPlatformError();
    // Manual-reset and initially signaled: no readers yet.
    no_readers_event_ = ZoCreateEvent(true, true, name + "$EVT");
    if (!no_readers_event_) platform::ThrowLastPlatformError();
    // The count starts at 0 and can reach 0x7FFFFFFF readers.
    reader_count_ = ZoCreateSemaphore(0, 0x7FFFFFFF, name + "$SEM");
    if (!reader_count_) platform::ThrowLastPlatformError();
  } catch (...) {
    Close();
    throw;
  }
}

TZoSWMR::~TZoSWMR() {
  // Each turn undoes one nesting level until the lock is free.
  try {
    while (state_ != kUnlocked) Done();
  } catch (...) {
    // A destructor cannot report; the handles are closed below regardless.
  }
  Close();
}

void TZoSWMR::Close() noexcept {
  CloseHandleAndZero(mutex_);
  CloseHandleAndZero(no_readers_event_);
  CloseHandleAndZero(reader_count_);
}

bool TZoSWMR::WaitToRead(std::uint32_t timeout_ms) {
  // A nested read, or a read taken inside this object's own write lock, only counts and keeps the
  // current state.
  if (nesting_ >= 1) {
    ++nesting_;
    return true;
  }
  if (!Acquired(platform::WaitForObject(mutex_, timeout_ms))) {
    state_ = kUnlocked;
    return false;
  }
  std::int32_t previous = 0;
  // previous is the count before this reader; the first reader resets the event so writers block
  // until the count falls back to 0.
  const bool registered = platform::ReleaseSemaphoreObject(reader_count_, 1, &previous);
  // Read at once, before the mutex release below can overwrite it.
  const std::uint32_t error = platform::GetLastErrorCode();
  if (registered && previous == 0) platform::ResetEventObject(no_readers_event_);
  platform::ReleaseMutexObject(mutex_);
  if (!registered) throw platform::PlatformError(error);
  state_ = kReading;
  ++nesting_;
  return true;
}

bool TZoSWMR::WaitToWrite(std::uint32_t timeout_ms) {
  // An upgrade from read to write is refused instead of waiting on this object's own reader entry.
  if (state_ == kReading) throw EZoSync(ZoFormat("Already locked for read access: %s", {name_}));
  if (nesting_ <= 0) {
    const platform::ObjectHandle both[] = {mutex_, no_readers_event_};
    // Waits until the mutex is free and no reader remains; the writer keeps the mutex, so new
    // readers block on it.
    if (!Acquired(platform::WaitForObjects(both, true, timeout_ms))) {
      state_ = kUnlocked;
      return false;
    }
    state_ = kWriting;
  }
  ++nesting_;
  return true;
}

void TZoSWMR::Done() {
  if (nesting_ <= 0) throw EZoSync(ZoFormat("Not locked: %s", {name_}));
  // Only the outermost Done releases the named objects.
  if (nesting_ == 1) {
    if (state_ == kReading) DoneReading();
    if (state_ == kWriting) DoneWriting();
  }
  --nesting_;
}

void TZoSWMR::DoneReading() {
  const platform::ObjectHandle both[] = {mutex_, reader_count_};
  // Taking both removes this reader's unit from the semaphore while the mutex keeps other readers
  // and writers out.
  if (!Acquired(platform::WaitForObjects(both, true, kZoLeaveReadTimeoutMs))) {
    throw EZoSync(ZoFormat("Timeout waiting on the mutex to leave the read lock of %s. %s",
                           {name_, platform::SystemErrorMessage(platform::kErrorWaitTimeout)}));
  }
  // A zero-wait probe: a time-out means the count is now 0 and the last reader left, so writers
  // may proceed; otherwise the probe took one more unit, which goes back. Example: two readers
  // give a count of 2, the leaving one's wait takes it to 1, and the probe takes it to 0 and
  // returns it.
  if (platform::WaitForObject(reader_count_, 0) == kWaitTimeout) {
    platform::SetEventObject(no_readers_event_);
  } else {
    platform::ReleaseSemaphoreObject(reader_count_, 1, nullptr);
  }
  platform::ReleaseMutexObject(mutex_);
  state_ = kUnlocked;
}

void TZoSWMR::DoneWriting() {
  // The state becomes unlocked even when the release fails, and only then is the error raised.
  const bool released = platform::ReleaseMutexObject(mutex_);
  state_ = kUnlocked;
  if (!released) platform::ThrowLastPlatformError();
}

}  // namespace ostrel::concurrency
