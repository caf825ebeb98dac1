// ZoSecurity: open security for named objects, and the four creators.
//
// TZoSecurityAttributes keeps the values a caller may inspect (a SID in text
// form, granted full access); on this platform named objects are shared
// between the processes of one user, so the attributes are inert and the
// creators do not pass them anywhere. Each creator returns the handle (0 on
// failure); the thread's last error is 0 for a new object and
// platform::kErrorAlreadyExists (183) when an existing one was opened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kernel/kernel_objects.h"

namespace ostrel::concurrency {

using platform::ObjectHandle;

inline constexpr std::uint32_t kPageReadWrite = 0x04;
inline constexpr std::uint32_t kSecReserve = 0x4000000;
// The only file a mapping may be made over: the paging file.
inline constexpr ObjectHandle kInvalidHandleValue = ~ObjectHandle{0};

inline constexpr std::uint32_t kGenericAll = 0x10000000;

class TZoSecurityAttributes {
 public:
  struct Attributes {
    std::uint32_t length = 12;
    const TZoSecurityAttributes* descriptor = nullptr;
    bool inherit_handle = false;
  };

  // Everyone (S-1-1-0).
  TZoSecurityAttributes();
  explicit TZoSecurityAttributes(std::string sid);

  const std::string& Sid() const { return sid_; }
  std::uint32_t AccessMask() const { return kGenericAll; }
  const Attributes* SecurityAttributes() const { return &attributes_; }

 private:
  std::string sid_;
  Attributes attributes_;
};

ObjectHandle ZoCreateEvent(bool manual_reset, bool initial_state, std::string_view name);
ObjectHandle ZoCreateMutex(bool initial_owner, std::string_view name);
ObjectHandle ZoCreateSemaphore(std::int32_t initial_count, std::int32_t maximum_count,
                               std::string_view name);
// `file` must be kInvalidHandleValue (paging-file backed), else 0 with
// kErrorInvalidHandle. `protect` (kPageReadWrite, optionally | kSecReserve)
// is accepted for form; every mapping is read-write and committed lazily.
ObjectHandle ZoCreateFileMapping(ObjectHandle file, std::uint32_t protect,
                                 std::uint32_t maximum_size_high, std::uint32_t maximum_size_low,
                                 std::string_view name);

}  // namespace ostrel::concurrency
