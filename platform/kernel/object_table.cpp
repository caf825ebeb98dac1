/*
 * Implements the process-local table. A handle picks a slot in slots_, checked by a per-slot
 * generation, and the slot points to a KernelObject owned by objects_ that is freed when its
 * reference count, covering handles, views and waits in progress, reaches zero. Every public call
 * takes lock_. Mutex release, SetEvent, semaphore release and thread abandonment call HandOff,
 * which grants queued waiters under that lock and wakes them. Wait tries an immediate grant, then
 * queues on each object and sleeps on its own condition variable until granted or timed out. Mixed
 * waits instead use Lock/Unlock with ProbeLocked and ConsumeLocked.
 */
#include "platform/kernel/object_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "platform/kernel/object_state.h"
#include "platform/kernel/thread_identity.h"

namespace ostrel::platform::kernel_detail {
namespace {

constexpr std::uint32_t kSlotBits = 32;

// The low half holds index + 1. Handle (3 << 32) | 5 gives index 4 and generation 3. A low half of
// 0 wraps to 0xFFFFFFFF, which Resolve rejects as out of range.
std::uint32_t SlotIndex(ObjectHandle handle) {
  return static_cast<std::uint32_t>(handle & 0xFFFFFFFFu) - 1;
}
std::uint32_t SlotGeneration(ObjectHandle handle) {
  return static_cast<std::uint32_t>(handle >> kSlotBits);
}

bool Fail(std::uint32_t code) {
  SetLastErrorCode(code);
  return false;
}

}  // namespace

ObjectTable& ObjectTable::Instance() {
  // Never destroyed: threads ending during process exit still reach it.
  alignas(ObjectTable) static unsigned char storage[sizeof(ObjectTable)];
  static ObjectTable* table = new (storage) ObjectTable();
  return *table;
}

// A handle is accepted only if its index is in range, its slot holds an object and the generations
// match. Close bumps the generation, so an old handle to a reused slot fails here.
KernelObject* ObjectTable::Resolve(ObjectHandle handle) {
  const std::uint32_t index = SlotIndex(handle);
  if (handle == kNullHandle || index >= slots_.size() ||
      slots_[index].generation != SlotGeneration(handle) || slots_[index].object == nullptr) {
    SetLastErrorCode(kErrorInvalidHandle);
    return nullptr;
  }
  return slots_[index].object;
}

// Takes the most recently freed slot first. Its generation was already bumped by Close, so the new
// handle differs from the closed one even for the same index.
ObjectHandle ObjectTable::AddHandle(KernelObject* object) {
  std::uint32_t index;
  if (!free_slots_.empty()) {
    index = free_slots_.back();
    free_slots_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  slots_[index].object = object;
  ++object->refs;
  return (static_cast<ObjectHandle>(slots_[index].generation) << kSlotBits) | (index + 1u);
}

// Erasing from objects_ destroys the object through its unique_ptr, so callers must not touch the
// pointer afterwards.
void ObjectTable::DropRef(KernelObject* object) {
  if (--object->refs != 0) return;
  if (object->fd >= 0) ::close(object->fd);
  objects_.erase(object);
}

// If validation fails, the unique_ptr frees the object before it ever enters the table.
ObjectHandle ObjectTable::Create(const CreateRequest& request) {
  std::lock_guard guard(lock_);
  auto object = std::make_unique<KernelObject>();
  object->kind = request.kind;
  switch (request.kind) {
    case ObjectKind::kMutex:
      if (request.initial_owner) {
        object->owner = CurrentThreadToken();
        object->recursion = 1;
        // Called whenever this thread may come to own a mutex, here and in Wait.
        NoteMayOwnMutex();
      }
      break;
    case ObjectKind::kEvent:
      object->manual_reset = request.manual_reset;
      object->signalled = request.initial_state;
      break;
    case ObjectKind::kSemaphore:
      if (request.maximum_count <= 0 || request.initial_count < 0 ||
          request.initial_count > request.maximum_count) {
        SetLastErrorCode(kErrorInvalidParameter);
        return kNullHandle;
      }
      object->count = request.initial_count;
      object->maximum = request.maximum_count;
      break;
    case ObjectKind::kMapping: {
      if (request.size == 0) {
        SetLastErrorCode(kErrorInvalidParameter);
        return kNullHandle;
      }
      // ftruncate grows the memfd to the requested size, and the new bytes read as zero.
      int fd = ::memfd_create("ostrel-mapping", MFD_CLOEXEC);
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(request.size)) != 0) {
        if (fd >= 0) ::close(fd);
        SetLastErrorCode(kErrorNotEnoughMemory);
        return kNullHandle;
      }
      object->fd = fd;
      object->size = request.size;
      break;
    }
  }
  KernelObject* raw = object.get();
  // Keyed by its own address, so DropRef can erase by pointer.
  objects_.emplace(raw, std::move(object));
  ObjectHandle handle = AddHandle(raw);
  SetLastErrorCode(kErrorSuccess);
  return handle;
}

ObjectHandle ObjectTable::Duplicate(ObjectHandle handle) {
  std::lock_guard guard(lock_);
  KernelObject* object = Resolve(handle);
  return object ? AddHandle(object) : kNullHandle;
}

bool ObjectTable::Close(ObjectHandle handle) {
  std::lock_guard guard(lock_);
  KernelObject* object = Resolve(handle);
  if (!object) return false;
  Slot& slot = slots_[SlotIndex(handle)];
  slot.object = nullptr;
  // Generations wrap from 0xFFFFFFFF to 1, skipping 0 as a fresh slot does.
  if (++slot.generation == 0) slot.generation = 1;
  free_slots_.push_back(SlotIndex(handle));
  // Done last because it may destroy the object.
  DropRef(object);
  return true;
}

// Wait-any scans in index order, so the lowest satisfiable index wins: if objects 0 and 2 are
// signalled, the result is 0. Wait-all checks every object before consuming any, so it takes all
// or none. Its result is kWaitAbandoned0 plus the last abandoned index; with 1 and 3 abandoned
// that is kWaitAbandoned0 + 3.
bool ObjectTable::TryGrant(Waiter& waiter) {
  const auto& objects = waiter.objects;
  if (!waiter.wait_all) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (IsSignalledFor(*objects[i], waiter.thread)) {
        const bool abandoned = Consume(*objects[i], waiter.thread);
        waiter.result =
            static_cast<std::uint32_t>(i) + (abandoned ? kWaitAbandoned0 : kWaitObject0);
        return true;
      }
    }
    return false;
  }
  for (const KernelObject* object : objects) {
    if (!IsSignalledFor(*object, waiter.thread)) return false;
  }
  waiter.result = kWaitObject0;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (Consume(*objects[i], waiter.thread)) {
      waiter.result = kWaitAbandoned0 + static_cast<std::uint32_t>(i);
    }
  }
  return true;
}

// Removes the waiter from every object's queue, including objects it did not consume.
void ObjectTable::Detach(Waiter& waiter) {
  for (KernelObject* object : waiter.objects) {
    auto& list = object->waiters;
    list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
  }
}

void ObjectTable::HandOff(KernelObject* object) {
  // Hand the object to queued waiters, oldest first, while it stays free.
  // Waiters granted here are detached before the caller's call returns.
  std::size_t i = 0;
  // i advances only past waiters that cannot be granted; Detach removes a granted one, so the next
  // waiter shifts into slot i. With a semaphore count of 2 and three single waits queued, two are
  // granted and the loop stops at count 0.
  while (i < object->waiters.size() && IsFree(*object)) {
    Waiter* waiter = object->waiters[i];
    if (TryGrant(*waiter)) {
      waiter->done = true;
      Detach(*waiter);
      waiter->wake.notify_one();
    } else {
      ++i;
    }
  }
}

bool ObjectTable::ReleaseMutex(ObjectHandle handle) {
  std::lock_guard guard(lock_);
  KernelObject* object = Resolve(handle);
  if (!object) return false;
  if (object->kind != ObjectKind::kMutex) return Fail(kErrorInvalidHandle);
  if (object->owner != CurrentThreadToken()) return Fail(kErrorNotOwner);
  // Only the last of nested releases frees the mutex: a thread that acquired it twice must release
  // it twice.
  if (--object->recursion == 0) {
    object->owner = 0;
    HandOff(object);
  }
  return true;
}

bool ObjectTable::SetEvent(ObjectHandle handle, bool state) {
  std::lock_guard guard(lock_);
  KernelObject* object = Resolve(handle);
  if (!object) return false;
  if (object->kind != ObjectKind::kEvent) return Fail(kErrorInvalidHandle);
  object->signalled = state;
  // Resetting frees nothing, so there is no hand-off. A manual-reset event stays signalled through
  // each Consume, so all of its waiters are granted.
  if (state) HandOff(object);
  return true;
}

bool ObjectTable::ReleaseSemaphore(ObjectHandle handle, std::int32_t count,
                                   std::int32_t* previous) {
  std::lock_guard guard(lock_);
  KernelObject* object = Resolve(handle);
  if (!object) return false;
  if (object->kind != ObjectKind::kSemaphore) return Fail(kErrorInvalidHandle);
  if (count <= 0) return Fail(kErrorInvalidParameter);
  // Written as a subtraction so the sum cannot overflow. With maximum 5 and count 3, a release of
  // 3 exceeds 2 and fails with the count unchanged.
  if (count > object->maximum - object->count) return Fail(kErrorTooManyPosts);
  if (previous) *previous = object->count;
  object->count += count;
  HandOff(object);
  return true;
}

std::uint32_t ObjectTable::Wait(std::span<const ObjectHandle> handles, bool wait_all,
                                std::uint32_t timeout_ms) {
  // Taken before locking, so time spent waiting for lock_ counts against the time-out.
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock guard(lock_);
  if (handles.empty() || handles.size() > kMaximumWaitObjects) {
    SetLastErrorCode(kErrorInvalidParameter);
    return kWaitFailed;
  }
  Waiter waiter;
  waiter.thread = CurrentThreadToken();
  waiter.wait_all = wait_all;
  bool has_mutex = false;
  for (ObjectHandle handle : handles) {
    KernelObject* object = Resolve(handle);
    // Resolve has already set kErrorInvalidHandle.
    if (!object) return kWaitFailed;
    if (object->kind == ObjectKind::kMapping) {
      SetLastErrorCode(kErrorInvalidHandle);
      return kWaitFailed;
    }
    // Duplicates are compared by object, so two different handles to one object are also refused;
    // wait-any allows them.
    if (wait_all &&
        std::find(waiter.objects.begin(), waiter.objects.end(), object) != waiter.objects.end()) {
      SetLastErrorCode(kErrorInvalidParameter);
      return kWaitFailed;
    }
    has_mutex = has_mutex || object->kind == ObjectKind::kMutex;
    waiter.objects.push_back(object);
  }
  if (has_mutex) NoteMayOwnMutex();
  // A zero time-out returns from one of these two lines without sleeping.
  if (TryGrant(waiter)) return waiter.result;
  if (timeout_ms == 0) return kWaitTimeout;

  // Queue, holding a reference so a concurrent close cannot free the objects.
  for (KernelObject* object : waiter.objects) {
    ++object->refs;
    object->waiters.push_back(&waiter);
  }
  const auto deadline = start + std::chrono::milliseconds(timeout_ms);
  // The loop absorbs spurious wake-ups. After a time-out, done is checked again under the lock: a
  // grant made just before it wins and keeps its result.
  while (!waiter.done) {
    if (timeout_ms == kInfinite) {
      waiter.wake.wait(guard);
    } else if (waiter.wake.wait_until(guard, deadline) == std::cv_status::timeout && !waiter.done) {
      Detach(waiter);
      waiter.result = kWaitTimeout;
      break;
    }
  }
  // Releases the references taken when queueing, possibly destroying objects closed meanwhile. The
  // waiter is already off every queue, detached by HandOff or just above, so no queue still points
  // at this stack object.
  for (KernelObject* object : waiter.objects) DropRef(object);
  return waiter.result;
}

void* ObjectTable::MapView(ObjectHandle handle, std::uint32_t access, std::uint64_t offset,
                           std::size_t bytes) {
  std::lock_guard guard(lock_);
  KernelObject* object = Resolve(handle);
  if (!object) return nullptr;
  if (object->kind != ObjectKind::kMapping) {
    SetLastErrorCode(kErrorInvalidHandle);
    return nullptr;
  }
  if (access != kFileMapRead && access != kFileMapWrite) {
    SetLastErrorCode(kErrorInvalidParameter);
    return nullptr;
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  // mmap needs a page-aligned offset. With size 10000, a page of 4096, offset 8192 and bytes 0,
  // the view covers 1808 bytes.
  if (offset % static_cast<std::uint64_t>(page) != 0 || offset >= object->size) {
    SetLastErrorCode(kErrorInvalidParameter);
    return nullptr;
  }
  if (bytes == 0) bytes = static_cast<std::size_t>(object->size - offset);
  if (bytes > object->size - offset) {
    SetLastErrorCode(kErrorAccessDenied);
    return nullptr;
  }
  const int protection = access == kFileMapWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  void* base =
      ::mmap(nullptr, bytes, protection, MAP_SHARED, object->fd, static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    SetLastErrorCode(kErrorNotEnoughMemory);
    return nullptr;
  }
  // Each view holds a reference. views_ is keyed by the base address, so UnmapView accepts only a
  // view's start.
  ++object->refs;
  views_.emplace(base, View{object, base, bytes});
  return base;
}

bool ObjectTable::UnmapView(const void* view) {
  std::lock_guard guard(lock_);
  auto found = views_.find(view);
  if (found == views_.end()) return Fail(kErrorInvalidAddress);
  ::munmap(found->second.base, found->second.length);
  KernelObject* object = found->second.object;
  views_.erase(found);
  DropRef(object);
  return true;
}

std::size_t ObjectTable::LiveObjects() {
  std::lock_guard guard(lock_);
  return objects_.size();
}

std::size_t ObjectTable::Waiters(ObjectHandle handle) {
  std::lock_guard guard(lock_);
  KernelObject* object = Resolve(handle);
  return object ? object->waiters.size() : 0;
}

// Neither this nor ConsumeLocked locks; the caller must hold Lock(). Resolve sets last error for a
// bad handle.
int ObjectTable::ProbeLocked(ObjectHandle handle, std::uint64_t thread) {
  KernelObject* object = Resolve(handle);
  if (!object || object->kind == ObjectKind::kMapping) return -1;
  return IsSignalledFor(*object, thread) ? 1 : 0;
}

bool ObjectTable::ConsumeLocked(ObjectHandle handle, std::uint64_t thread) {
  KernelObject* object = Resolve(handle);
  // False both for a bad handle and for an ordinary, non-abandoned take.
  return object && Consume(*object, thread);
}

void ObjectTable::AbandonThread(std::uint64_t thread) {
  std::lock_guard guard(lock_);
  std::vector<KernelObject*> owned;
  for (auto& [key, object] : objects_) {
    if (object->kind == ObjectKind::kMutex && object->owner == thread)
      owned.push_back(object.get());
  }
  for (KernelObject* object : owned) {
    object->owner = 0;
    object->recursion = 0;
    // The next Consume of this mutex returns true, so its grant reports kWaitAbandoned0 + index.
    // With no waiter queued, the flag stays until some later wait takes the mutex.
    object->abandoned = true;
    HandOff(object);
  }
}

}  // namespace ostrel::platform::kernel_detail
