/*
 * Builds the open security attributes and wraps the platform creators for events, mutexes,
 * semaphores and paging-file mappings. Each creator builds a TZoSecurityAttributes that is never
 * handed on, then forwards its arguments, so the returned handle and the thread's last error come
 * straight from the platform call.
 */
#include "concurrency/zo_security.h"

#include <utility>

namespace ostrel::concurrency {

TZoSecurityAttributes::TZoSecurityAttributes() : TZoSecurityAttributes("S-1-1-0") {}

TZoSecurityAttributes::TZoSecurityAttributes(std::string sid) : sid_(std::move(sid)) {
  // Points the embedded attributes back at their owner, so SecurityAttributes()->descriptor
  // reaches Sid() and AccessMask().
  attributes_.descriptor = this;
}

ObjectHandle ZoCreateEvent(bool manual_reset, bool initial_state, std::string_view name) {
  TZoSecurityAttributes security;
  return platform::CreateEventObject(manual_reset, initial_state, name);
}

ObjectHandle ZoCreateMutex(bool initial_owner, std::string_view name) {
  TZoSecurityAttributes security;
  return platform::CreateMutexObject(initial_owner, name);
}

ObjectHandle ZoCreateSemaphore(std::int32_t initial_count, std::int32_t maximum_count,
                               std::string_view name) {
  TZoSecurityAttributes security;
  return platform::CreateSemaphoreObject(initial_count, maximum_count, name);
}

ObjectHandle ZoCreateFileMapping(ObjectHandle file, std::uint32_t /*protect*/,
                                 std::uint32_t maximum_size_high, std::uint32_t maximum_size_low,
                                 std::string_view name) {
  // Only paging-file mappings are made: any real file handle gives 0 with kErrorInvalidHandle,
  // before anything else is done.
  if (file != kInvalidHandleValue) {
    platform::SetLastErrorCode(platform::kErrorInvalidHandle);
    return platform::kNullHandle;
  }
  TZoSecurityAttributes security;
  // Joins the two halves into one 64-bit size, e.g. high 1 and low 0x10 give 0x100000010.
  const std::uint64_t size = (std::uint64_t{maximum_size_high} << 32) | maximum_size_low;
  return platform::CreateFileMappingObject(size, name);
}

}  // namespace ostrel::concurrency
