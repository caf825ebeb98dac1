// Wait semantics shared by the process-local and the shared object table.
//
// Both tables keep the same fields (kind, owner, recursion, abandoned,
// manual_reset, signalled, count); the local one as plain C++ types, the
// shared one in its fixed layout. These run under the owning table's lock.
#pragma once

#include <cstdint>

#include "platform/kernel/object_table.h"

namespace ostrel::platform::kernel_detail {

// Whether a wait by any thread would be satisfied now.
template <class Object>
bool IsFree(const Object& object) {
  switch (static_cast<ObjectKind>(object.kind)) {
    case ObjectKind::kMutex:
      return object.owner == 0;
    case ObjectKind::kEvent:
      return object.signalled != 0;
    case ObjectKind::kSemaphore:
      return object.count > 0;
    case ObjectKind::kMapping:
      return false;
  }
  return false;
}

// Free, or a mutex the owner already holds (recursion).
template <class Object>
bool IsSignalledFor(const Object& object, std::uint64_t owner) {
  return IsFree(object) ||
         (static_cast<ObjectKind>(object.kind) == ObjectKind::kMutex && object.owner == owner);
}

// Takes a signalled object for owner; true when it was an abandoned mutex.
template <class Object>
bool Consume(Object& object, std::uint64_t owner) {
  switch (static_cast<ObjectKind>(object.kind)) {
    case ObjectKind::kMutex: {
      const bool abandoned = object.abandoned != 0;
      object.abandoned = 0;
      object.owner = owner;
      ++object.recursion;
      return abandoned;
    }
    case ObjectKind::kEvent:
      if (!object.manual_reset) object.signalled = 0;
      return false;
    case ObjectKind::kSemaphore:
      --object.count;
      return false;
    case ObjectKind::kMapping:
      return false;
  }
  return false;
}

}  // namespace ostrel::platform::kernel_detail
