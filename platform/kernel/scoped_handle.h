// RAII owner of one kernel-object handle: closes it on destruction.
// Closing keeps the caller's last error, so cleanup never hides the error of
// the call that failed before it.
#pragma once

#include <utility>

#include "platform/kernel/kernel_objects.h"

namespace ostrel::platform {

class ScopedHandle {
 public:
  ScopedHandle() noexcept = default;
  explicit ScopedHandle(ObjectHandle handle) noexcept : handle_(handle) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  ObjectHandle Get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != kNullHandle; }
  // Gives up ownership without closing.
  ObjectHandle Release() noexcept { return std::exchange(handle_, kNullHandle); }
  // Closes the current handle (if any) and takes `handle`.
  void Reset(ObjectHandle handle = kNullHandle) noexcept {
    if (handle_ != kNullHandle) {
      LastErrorKeeper keep;
      CloseObject(handle_);
    }
    handle_ = handle;
  }

 private:
  ObjectHandle handle_ = kNullHandle;
};

}  // namespace ostrel::platform
