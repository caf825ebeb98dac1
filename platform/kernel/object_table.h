// The process-local object table: the state machine behind kernel_objects.h.
// It holds unnamed objects only; named ones live in the shared table.
//
// One lock guards every object, handle slot and waiter, so wait-all is
// atomic and a grant (made by the thread that signals) and a time-out
// (noticed by the waiter) are decided under the same lock: exactly one wins.
// Waiters queue FIFO on each object; a state change hands the object to the
// first waiters it satisfies before the signalling call returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kernel/kernel_objects.h"

namespace ostrel::platform::kernel_detail {

enum class ObjectKind { kMutex, kEvent, kSemaphore, kMapping };

struct Waiter;

struct KernelObject {
  ObjectKind kind;
  std::uint32_t refs = 0;  // handles + views + waits in progress
  // Mutex.
  std::uint64_t owner = 0;
  std::uint32_t recursion = 0;
  bool abandoned = false;
  // Event.
  bool manual_reset = false;
  bool signalled = false;
  // Semaphore.
  std::int32_t count = 0;
  std::int32_t maximum = 0;
  // File mapping.
  int fd = -1;
  std::uint64_t size = 0;

  std::vector<Waiter*> waiters;  // FIFO
};

struct Waiter {
  std::uint64_t thread = 0;
  std::vector<KernelObject*> objects;
  bool wait_all = false;
  bool done = false;
  std::uint32_t result = kWaitFailed;
  std::condition_variable wake;
};

struct CreateRequest {
  ObjectKind kind;
  std::string_view name;
  bool initial_owner = false;
  bool manual_reset = false;
  bool initial_state = false;
  std::int32_t initial_count = 0;
  std::int32_t maximum_count = 0;
  std::uint64_t size = 0;
};

class ObjectTable {
 public:
  static ObjectTable& Instance();

  ObjectHandle Create(const CreateRequest& request);
  ObjectHandle Duplicate(ObjectHandle handle);
  bool Close(ObjectHandle handle);
  bool ReleaseMutex(ObjectHandle handle);
  bool SetEvent(ObjectHandle handle, bool state);
  bool ReleaseSemaphore(ObjectHandle handle, std::int32_t count, std::int32_t* previous);
  std::uint32_t Wait(std::span<const ObjectHandle> handles, bool wait_all,
                     std::uint32_t timeout_ms);
  void* MapView(ObjectHandle handle, std::uint32_t access, std::uint64_t offset, std::size_t bytes);
  bool UnmapView(const void* view);
  std::size_t LiveObjects();
  std::size_t Waiters(ObjectHandle handle);

  // Called when a thread that may own mutexes ends.
  void AbandonThread(std::uint64_t thread);

  // Mixed waits (local and shared objects) lock both tables and use these.
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  // -1: bad handle or not waitable; else whether it is signalled for the thread.
  int ProbeLocked(ObjectHandle handle, std::uint64_t thread);
  bool ConsumeLocked(ObjectHandle handle, std::uint64_t thread);  // true: abandoned

 private:
  struct Slot {
    std::uint32_t generation = 1;
    KernelObject* object = nullptr;
  };
  struct View {
    KernelObject* object;
    void* base;
    std::size_t length;
  };

  KernelObject* Resolve(ObjectHandle handle);  // null + last error when bad
  ObjectHandle AddHandle(KernelObject* object);
  void DropRef(KernelObject* object);
  bool TryGrant(Waiter& waiter);
  void HandOff(KernelObject* object);
  void Detach(Waiter& waiter);

  std::mutex lock_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
  std::unordered_map<const KernelObject*, std::unique_ptr<KernelObject>> objects_;
  std::map<const void*, View> views_;
};

}  // namespace ostrel::platform::kernel_detail
