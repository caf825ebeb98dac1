/*
 * Routes each kernel-object call to the process-local ObjectTable or the per-user SharedTable:
 * creation goes by whether a name is given, and every other call goes by IsSharedHandle. Errors
 * are reported through SetLastErrorCode. A wait on local handles alone goes to the local table and
 * one on shared handles alone to the shared table. A mix goes to MixedWait, which polls both
 * tables under both locks, local first. Only creation and name lookup use SharedTable::Instance;
 * the other calls use IfAttached and treat a missing table as an invalid handle.
 */
#include "platform/kernel/kernel_objects.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/object_table.h"
#include "platform/kernel/shared_table.h"
#include "platform/kernel/thread_identity.h"

namespace ostrel::platform {
namespace {

using kernel_detail::CreateRequest;
using kernel_detail::IsSharedHandle;
using kernel_detail::ObjectKind;
using kernel_detail::ObjectTable;
using kernel_detail::SharedTable;

ObjectTable& Local() { return ObjectTable::Instance(); }

// Named objects live in the per-user shared table; unnamed ones stay in
// this process's table (the fast path).
ObjectHandle Create(const CreateRequest& request) {
  // A missing shared table makes a named create return kNullHandle without setting an error code
  // here.
  if (request.name.empty()) return Local().Create(request);
  SharedTable* shared = SharedTable::Instance();
  return shared ? shared->Create(request) : kNullHandle;
}

// The shared table for a shared handle; null (invalid handle) when absent.
SharedTable* SharedFor(ObjectHandle handle) {
  SharedTable* shared = SharedTable::IfAttached();
  if (!shared) SetLastErrorCode(kErrorInvalidHandle);
  return shared;
}

// Waits on local and shared objects together: both tables are locked (local
// first) for each attempt, so wait-all stays atomic; between attempts the
// thread sleeps 1 ms. The system's own waits never mix the two kinds.
std::uint32_t MixedWait(std::span<const ObjectHandle> handles, bool wait_all,
                        std::uint32_t timeout_ms, SharedTable& shared) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t thread = kernel_detail::CurrentThreadToken();
  kernel_detail::NoteMayOwnMutex();
  // Per handle: negative means invalid, 1 means signalled, any other value not signalled.
  std::vector<int> signalled(handles.size());
  for (;;) {
    std::uint32_t result = kWaitTimeout;
    bool invalid = false;
    // Both locks are held from probe to consume, so no object changes state between the check and
    // the taking.
    Local().Lock();
    shared.Lock();
    shared.SweepIfDueLocked();  // a shared mutex's owner may have died
    for (std::size_t i = 0; i < handles.size() && !invalid; ++i) {
      signalled[i] = IsSharedHandle(handles[i]) ? shared.ProbeLocked(handles[i], thread)
                                                : Local().ProbeLocked(handles[i], thread);
      invalid = signalled[i] < 0;
    }
    auto consume = [&](std::size_t i) {
      return IsSharedHandle(handles[i]) ? shared.ConsumeLocked(handles[i], thread)
                                        : Local().ConsumeLocked(handles[i], thread);
    };
    // Wait-any takes the lowest signalled index: if only handle 1 is signalled, the result is
    // kWaitObject0 + 1, or kWaitAbandoned0 + 1 when consuming reports an abandoned mutex.
    if (!invalid && !wait_all) {
      for (std::size_t i = 0; i < handles.size(); ++i) {
        if (signalled[i] == 1) {
          const auto index = static_cast<std::uint32_t>(i);
          result = consume(i) ? kWaitAbandoned0 + index : kWaitObject0 + index;
          break;
        }
      }
    } else if (!invalid) {
      // Wait-all consumes nothing unless every handle is signalled; then it consumes all, and a
      // later abandoned index overwrites an earlier one in the result.
      bool all = true;
      for (int s : signalled) all = all && s == 1;
      if (all) {
        result = kWaitObject0;
        for (std::size_t i = 0; i < handles.size(); ++i) {
          if (consume(i)) result = kWaitAbandoned0 + static_cast<std::uint32_t>(i);
        }
      }
    }
    // Unlocked in the reverse order of locking, before any return.
    shared.Unlock();
    Local().Unlock();
    if (invalid) {
      SetLastErrorCode(kErrorInvalidHandle);
      return kWaitFailed;
    }
    if (result != kWaitTimeout) return result;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The time counts from entry, including lock time; a time-out of 0 makes exactly one attempt.
    if (timeout_ms != kInfinite && elapsed >= std::chrono::milliseconds(timeout_ms)) {
      return kWaitTimeout;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

ObjectHandle CreateMutexObject(bool initial_owner, std::string_view name) {
  CreateRequest request{ObjectKind::kMutex, name};
  request.initial_owner = initial_owner;
  return Create(request);
}

ObjectHandle CreateEventObject(bool manual_reset, bool initial_state, std::string_view name) {
  CreateRequest request{ObjectKind::kEvent, name};
  request.manual_reset = manual_reset;
  request.initial_state = initial_state;
  return Create(request);
}

ObjectHandle CreateSemaphoreObject(std::int32_t initial, std::int32_t maximum,
                                   std::string_view name) {
  CreateRequest request{ObjectKind::kSemaphore, name};
  // The counts are passed on unchecked; any range rule is the table's.
  request.initial_count = initial;
  request.maximum_count = maximum;
  return Create(request);
}

ObjectHandle CreateFileMappingObject(std::uint64_t size, std::string_view name) {
  CreateRequest request{ObjectKind::kMapping, name};
  request.size = size;
  return Create(request);
}

ObjectHandle OpenNamedObject(std::string_view name) {
  // An empty name never looks anything up, so it yields kNullHandle with kErrorFileNotFound.
  SharedTable* shared = name.empty() ? nullptr : SharedTable::Instance();
  bool found = false;
  const ObjectHandle handle = shared ? shared->OpenNamed(name, &found) : kNullHandle;
  // Set whenever nothing was found, including when no shared table is available.
  if (!found) SetLastErrorCode(kErrorFileNotFound);
  return handle;
}

ObjectHandle DuplicateObjectHandle(ObjectHandle handle) {
  if (!IsSharedHandle(handle)) return Local().Duplicate(handle);
  SharedTable* shared = SharedFor(handle);
  return shared ? shared->Duplicate(handle) : kNullHandle;
}

bool CloseObject(ObjectHandle handle) {
  if (!IsSharedHandle(handle)) return Local().Close(handle);
  SharedTable* shared = SharedFor(handle);
  return shared && shared->Close(handle);
}

bool ReleaseMutexObject(ObjectHandle mutex) {
  if (!IsSharedHandle(mutex)) return Local().ReleaseMutex(mutex);
  SharedTable* shared = SharedFor(mutex);
  return shared && shared->ReleaseMutex(mutex);
}

bool SetEventObject(ObjectHandle event) {
  if (!IsSharedHandle(event)) return Local().SetEvent(event, true);
  SharedTable* shared = SharedFor(event);
  return shared && shared->SetEvent(event, true);
}

bool ResetEventObject(ObjectHandle event) {
  if (!IsSharedHandle(event)) return Local().SetEvent(event, false);
  SharedTable* shared = SharedFor(event);
  return shared && shared->SetEvent(event, false);
}

bool ReleaseSemaphoreObject(ObjectHandle semaphore, std::int32_t count, std::int32_t* previous) {
  if (!IsSharedHandle(semaphore)) return Local().ReleaseSemaphore(semaphore, count, previous);
  SharedTable* shared = SharedFor(semaphore);
  return shared && shared->ReleaseSemaphore(semaphore, count, previous);
}

std::uint32_t WaitForObject(ObjectHandle handle, std::uint32_t timeout_ms) {
  // A single handle is a one-element wait-any.
  return WaitForObjects(std::span<const ObjectHandle>(&handle, 1), false, timeout_ms);
}

std::uint32_t WaitForObjects(std::span<const ObjectHandle> handles, bool wait_all,
                             std::uint32_t timeout_ms) {
  std::size_t shared_count = 0;
  for (ObjectHandle handle : handles) shared_count += IsSharedHandle(handle) ? 1 : 0;
  if (shared_count == 0) return Local().Wait(handles, wait_all, timeout_ms);
  // A shared table is needed as soon as one handle is shared; without it the wait fails as an
  // invalid handle.
  SharedTable* shared = SharedFor(handles[0]);
  if (!shared) return kWaitFailed;
  if (shared_count == handles.size()) return shared->Wait(handles, wait_all, timeout_ms);
  // The count limit is checked here only for mixed waits; uniform waits leave it to their table.
  if (handles.size() > kMaximumWaitObjects) {
    SetLastErrorCode(kErrorInvalidParameter);
    return kWaitFailed;
  }
  return MixedWait(handles, wait_all, timeout_ms, *shared);
}

void* MapViewOfMapping(ObjectHandle mapping, std::uint32_t access, std::uint64_t offset,
                       std::size_t bytes) {
  if (!IsSharedHandle(mapping)) return Local().MapView(mapping, access, offset, bytes);
  SharedTable* shared = SharedFor(mapping);
  return shared ? shared->MapView(mapping, access, offset, bytes) : nullptr;
}

bool UnmapViewOfMapping(const void* view) {
  // Views of local mappings are tried first, shared ones only if the table is attached.
  if (Local().UnmapView(view)) return true;
  if (SharedTable* shared = SharedTable::IfAttached()) {
    if (shared->UnmapView(view)) return true;
  }
  SetLastErrorCode(kErrorInvalidAddress);
  return false;
}

std::size_t LiveObjectCount() {
  SharedTable* shared = SharedTable::IfAttached();
  // Shared objects count only as far as the shared table reports them as held by this process.
  return Local().LiveObjects() + (shared ? shared->ObjectsHeldHere() : 0);
}

// On Linux, POSIX shared-memory objects appear as files under /dev/shm.
std::string SharedTablePath() { return "/dev/shm/" + SharedTable::TableName(); }

std::size_t QueuedWaiterCount(ObjectHandle handle) {
  if (!IsSharedHandle(handle)) return Local().Waiters(handle);
  SharedTable* shared = SharedTable::IfAttached();
  // An unattached table reports 0 waiters and sets no error.
  return shared ? shared->Waiters(handle) : 0;
}

}  // namespace ostrel::platform
