/*
 * Keeps one error code per thread and turns codes into English text. KnownText maps the listed
 * codes to fixed strings, and SystemErrorMessage falls back to a numbered "Unknown error" line and
 * turns any allocation failure into an empty result. ComposeMessage puts the code in front of that
 * text to build PlatformError's what(). ThrowLastPlatformError reads only the calling thread's
 * slot, so it must run on the thread whose call failed.
 */
#include "platform/kernel/last_error.h"

#include <cstdio>

namespace ostrel::platform {
namespace {

// thread_local, so each thread sees only the codes its own calls set; it starts at 0, success.
thread_local std::uint32_t t_last_error = 0;

const char* KnownText(std::uint32_t code) noexcept {
  switch (code) {
    case kErrorSuccess:
      return "The operation completed successfully.";
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorAccessDenied:
      return "Access is denied.";
    case kErrorInvalidHandle:
      return "The handle is invalid.";
    case kErrorNotEnoughMemory:
      return "Not enough memory resources are available to process this command.";
    case kErrorInvalidParameter:
      return "The parameter is incorrect.";
    case kErrorFilenameExcedRange:
      return "The filename or extension is too long.";
    case kErrorAlreadyExists:
      return "Cannot create a file when that file already exists.";
    case kErrorWaitTimeout:
      return "The wait operation timed out.";
    case kErrorNotOwner:
      return "Attempt to release mutex not owned by caller.";
    case kErrorTooManyPosts:
      return "Too many posts were made to a semaphore.";
    case kErrorInvalidAddress:
      return "Attempt to access invalid address.";
    case kErrorAbandonedWait:
      return "The wait operation was abandoned because the mutex owner ended.";
    case kErrorTimeout:
      return "This operation returned because the timeout period expired.";
    // Null tells SystemErrorMessage to format the number itself.
    default:
      return nullptr;
  }
}

// For code 6 this yields "System Error. Code: 6.\nThe handle is invalid.".
std::string ComposeMessage(std::uint32_t code) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "System Error. Code: %u.\n", code);
  return buffer + SystemErrorMessage(code);
}

}  // namespace

std::uint32_t GetLastErrorCode() noexcept { return t_last_error; }
void SetLastErrorCode(std::uint32_t code) noexcept { t_last_error = code; }

std::string SystemErrorMessage(std::uint32_t code) noexcept {
  // Building the std::string can throw bad_alloc; the catch returns a default-constructed string,
  // which needs no allocation, so the noexcept promise holds.
  try {
    if (const char* text = KnownText(code)) return text;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Unknown error %u.", code);
    return buffer;
  } catch (...) {
    return std::string();
  }
}

PlatformError::PlatformError(std::uint32_t code)
    : std::runtime_error(ComposeMessage(code)), code_(code) {}

void ThrowLastPlatformError() { throw PlatformError(GetLastErrorCode()); }

}  // namespace ostrel::platform
