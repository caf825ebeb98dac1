#include "platform/kernel/kernel_objects.h"

#include "platform/kernel/object_table.h"

namespace ostrel::platform {
namespace {

using kernel_detail::CreateRequest;
using kernel_detail::ObjectKind;
using kernel_detail::ObjectTable;

ObjectTable& Table() { return ObjectTable::Instance(); }

}  // namespace

ObjectHandle CreateMutexObject(bool initial_owner, std::string_view name) {
  CreateRequest request{ObjectKind::kMutex, name};
  request.initial_owner = initial_owner;
  return Table().Create(request);
}

ObjectHandle CreateEventObject(bool manual_reset, bool initial_state, std::string_view name) {
  CreateRequest request{ObjectKind::kEvent, name};
  request.manual_reset = manual_reset;
  request.initial_state = initial_state;
  return Table().Create(request);
}

ObjectHandle CreateSemaphoreObject(std::int32_t initial, std::int32_t maximum,
                                   std::string_view name) {
  CreateRequest request{ObjectKind::kSemaphore, name};
  request.initial_count = initial;
  request.maximum_count = maximum;
  return Table().Create(request);
}

ObjectHandle CreateFileMappingObject(std::uint64_t size, std::string_view name) {
  CreateRequest request{ObjectKind::kMapping, name};
  request.size = size;
  return Table().Create(request);
}

ObjectHandle OpenNamedObject(std::string_view name) { return Table().OpenNamed(name); }
ObjectHandle DuplicateObjectHandle(ObjectHandle handle) { return Table().Duplicate(handle); }
bool CloseObject(ObjectHandle handle) { return Table().Close(handle); }
bool ReleaseMutexObject(ObjectHandle mutex) { return Table().ReleaseMutex(mutex); }
bool SetEventObject(ObjectHandle event) { return Table().SetEvent(event, true); }
bool ResetEventObject(ObjectHandle event) { return Table().SetEvent(event, false); }

bool ReleaseSemaphoreObject(ObjectHandle semaphore, std::int32_t count, std::int32_t* previous) {
  return Table().ReleaseSemaphore(semaphore, count, previous);
}

std::uint32_t WaitForObject(ObjectHandle handle, std::uint32_t timeout_ms) {
  return Table().Wait(std::span<const ObjectHandle>(&handle, 1), false, timeout_ms);
}

std::uint32_t WaitForObjects(std::span<const ObjectHandle> handles, bool wait_all,
                             std::uint32_t timeout_ms) {
  return Table().Wait(handles, wait_all, timeout_ms);
}

void* MapViewOfMapping(ObjectHandle mapping, std::uint32_t access, std::uint64_t offset,
                       std::size_t bytes) {
  return Table().MapView(mapping, access, offset, bytes);
}

bool UnmapViewOfMapping(const void* view) { return Table().UnmapView(view); }

std::size_t LiveObjectCount() { return Table().LiveObjects(); }
std::size_t QueuedWaiterCount(ObjectHandle handle) { return Table().Waiters(handle); }

}  // namespace ostrel::platform
