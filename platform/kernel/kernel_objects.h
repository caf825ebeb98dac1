// Kernel objects: mutexes, events, semaphores and file mappings.
//
// One state machine over an object table, with the semantics the
// concurrency library expects of the Windows objects:
//  - Handles are opaque 64-bit values carrying a slot and a generation; a
//    closed or stale handle fails with kErrorInvalidHandle and never reaches
//    a reused slot. 0 is never a valid handle.
//  - Named objects are shared by the processes of one user and pid namespace
//    through a table file in /dev/shm (mode 0600; OSTREL_KERNEL_NAMESPACE
//    selects a separate table, e.g. for tests). A process that dies, even
//    by SIGKILL, loses its handles, views and waits, and its mutexes pass to
//    the next waiter as abandoned; a live one never does, also when a
//    neighbour cannot look. Unnamed objects stay in the process (the fast
//    path). Names are at most 255 bytes (else kErrorFilenameExcedRange). A
//    wait that mixes named and unnamed objects keeps its semantics but polls
//    every 1 ms.
//  - Create-or-open by name: one namespace for all kinds, case-sensitive. An
//    existing name returns a new handle to the existing object, ignores the
//    initial state and sets last error kErrorAlreadyExists (183); a name held
//    by another kind fails with kErrorInvalidHandle. An empty name makes an
//    unnamed object. An object lives while any handle or mapped view remains;
//    creating it again after that gives a fresh initial state.
//  - Mutexes are owned by a thread, recursive, released only by their owner
//    (else kErrorNotOwner). When the owner thread ends holding one, the next
//    waiter is granted it with kWaitAbandoned + index.
//  - Events are manual- or auto-reset; semaphores have a maximum and report
//    the previous count on release.
//  - Waits: one object or up to kMaximumWaitObjects. Wait-any returns the
//    lowest signalled index; wait-all takes all objects at once and holds none
//    while it waits. Time-outs are milliseconds on a monotonic clock, 0 never
//    sleeps, kInfinite has no deadline. Grants are handed off at signal time:
//    a waiter released by SetEvent stays released even if the event is reset
//    at once, and a grant and a time-out never both happen. A wait on a bad
//    handle returns kWaitFailed with kErrorInvalidHandle.
//  - Creators always set the thread's last error (0 or 183); every other call
//    sets it when it fails (platform/kernel/last_error.h).
// All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/kernel/last_error.h"

namespace ostrel::platform {

using ObjectHandle = std::uint64_t;
inline constexpr ObjectHandle kNullHandle = 0;

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr std::size_t kMaximumWaitObjects = 64;

// Wait results.
inline constexpr std::uint32_t kWaitObject0 = 0;        // + index
inline constexpr std::uint32_t kWaitAbandoned0 = 0x80;  // + index
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;

// View access for MapViewOfMapping.
inline constexpr std::uint32_t kFileMapWrite = 2;  // read and write
inline constexpr std::uint32_t kFileMapRead = 4;

// Creators. Return 0 on failure (last error tells why). On success last error
// is 0 for a new object, kErrorAlreadyExists when an existing one was opened.
ObjectHandle CreateMutexObject(bool initial_owner, std::string_view name);
ObjectHandle CreateEventObject(bool manual_reset, bool initial_state, std::string_view name);
// 0 <= initial <= maximum, maximum > 0; else kErrorInvalidParameter.
ObjectHandle CreateSemaphoreObject(std::int32_t initial, std::int32_t maximum,
                                   std::string_view name);
// A zero-filled block of `size` bytes (size > 0 for a new mapping, else
// kErrorInvalidParameter). Opening an existing one ignores `size`.
ObjectHandle CreateFileMappingObject(std::uint64_t size, std::string_view name);

// Opens an existing named object of any kind; 0 and kErrorFileNotFound when
// no object bears the name.
ObjectHandle OpenNamedObject(std::string_view name);

// A second handle to the same object.
ObjectHandle DuplicateObjectHandle(ObjectHandle handle);

// Closes one handle. False and kErrorInvalidHandle for a bad or closed one.
bool CloseObject(ObjectHandle handle);

// Mutex: false with kErrorNotOwner unless the calling thread owns it.
bool ReleaseMutexObject(ObjectHandle mutex);

// Events.
bool SetEventObject(ObjectHandle event);
bool ResetEventObject(ObjectHandle event);

// Semaphore: count > 0 (else kErrorInvalidParameter); a release past the
// maximum changes nothing and fails with kErrorTooManyPosts. `previous`
// (may be null) receives the count before the release.
bool ReleaseSemaphoreObject(ObjectHandle semaphore, std::int32_t count, std::int32_t* previous);

// Waits. Result kWaitObject0 + i, kWaitAbandoned0 + i, kWaitTimeout or
// kWaitFailed. A file mapping cannot be waited on (kErrorInvalidHandle).
// wait-all with the same object twice fails with kErrorInvalidParameter.
std::uint32_t WaitForObject(ObjectHandle handle, std::uint32_t timeout_ms);
std::uint32_t WaitForObjects(std::span<const ObjectHandle> handles, bool wait_all,
                             std::uint32_t timeout_ms);

// Maps `bytes` of the mapping from `offset` (bytes 0 = to the end) with
// kFileMapRead or kFileMapWrite. Null on failure (kErrorAccessDenied when the
// range exceeds the mapping). A view keeps the object alive until unmapped.
void* MapViewOfMapping(ObjectHandle mapping, std::uint32_t access, std::uint64_t offset,
                       std::size_t bytes);
// False and kErrorInvalidAddress for an address that is not a view's start.
bool UnmapViewOfMapping(const void* view);

// The number of live objects in this process's table (tests and leaks).
std::size_t LiveObjectCount();

// The path of this user's shared table file for the current namespace.
std::string SharedTablePath();

// How many waits are queued on the object (tests use it to know that a
// thread is blocked); 0 for a bad handle.
std::size_t QueuedWaiterCount(ObjectHandle handle);

}  // namespace ostrel::platform
