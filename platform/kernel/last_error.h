// Thread-local last-error codes with the Windows numbers callers compare.
//
// Every kernel-object call sets the calling thread's last error: 0 on
// success (or kErrorAlreadyExists when a create opened an existing object),
// else the failure code. Values are the Windows ones, so code ported from the
// system compares them unchanged. SystemErrorMessage gives the English text;
// it never throws. PlatformError is the exception a failed system call
// raises in the libraries above this layer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ostrel::platform {

enum ErrorCode : std::uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidParameter = 87,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorWaitTimeout = 258,  // same number as the wait result kWaitTimeout
  kErrorNotOwner = 288,
  kErrorTooManyPosts = 298,
  kErrorInvalidAddress = 487,
  kErrorAbandonedWait = 735,
  kErrorTimeout = 1460,
};

// The calling thread's last error.
std::uint32_t GetLastErrorCode() noexcept;
void SetLastErrorCode(std::uint32_t code) noexcept;

// English text for a code, as the system shows it ("The handle is invalid.").
// Unknown codes give "Unknown error <n>.". Never throws (returns "" when
// memory is exhausted).
std::string SystemErrorMessage(std::uint32_t code) noexcept;

// Keeps the caller's last error across cleanup code: restores it on scope exit.
class LastErrorKeeper {
 public:
  LastErrorKeeper() noexcept : code_(GetLastErrorCode()) {}
  ~LastErrorKeeper() { SetLastErrorCode(code_); }
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

 private:
  std::uint32_t code_;
};

// The platform-error exception: a failed system call with its code and text.
// what() is "System Error. Code: <n>.\n<text>".
class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(std::uint32_t code);
  std::uint32_t code() const noexcept { return code_; }

 private:
  std::uint32_t code_;
};

// Throws PlatformError carrying the calling thread's last error.
[[noreturn]] void ThrowLastPlatformError();

}  // namespace ostrel::platform
