// The per-user shared table: named objects shared between the processes of
// one user, with the same semantics as the process-local ObjectTable.
//
// The table lives in /dev/shm as
// "ostrel-kobj-v<layout>-<uid>-<pid namespace>-<time namespace>[-<namespace>]"
// (OSTREL_KERNEL_NAMESPACE selects the namespace), mode 0600, and is refused
// when another user owns it or it is accessible to others. Keyed by the pid
// and time namespaces (inode numbers of /proc/thread-self/ns/pid and .../time), a
// table is shared only by processes to which every pid and every start time
// in it means the same process: one in another pid namespace never shares it,
// so it is never taken for dead because its pid is not visible here. A
// process that cannot read its pid namespace uses namespace 0 and takes
// nobody there for dead.
//
// Each process claims a slot, stamped anew at each attach; its handles and
// views are counted per slot, so when a process dies (even by SIGKILL) a
// sweep reclaims its references and waiters and hands its mutexes to the
// next waiter as abandoned. Sweeps run when a process attaches, when a name
// is found whose holders may be gone, and every 100 ms from every wait on a
// mutex. A process is reclaimed only when it is known to be dead: no such
// pid; a zombie with no thread left (a leader that ended while its other
// threads run is alive); or a process of its pid that started after it (by
// the recorded start time, or when that is unknown by the time it attached).
// One whose /proc entry cannot be read, as by a neighbour with no descriptor
// free, counts as alive. A process whose /proc is another pid namespace's
// (a namespace that kept its parent's /proc) takes only a pid that is gone
// for dead, and records no start time. Should a live process be reclaimed
// all the same, it no longer acts on the table: every handle and view it had fails
// (kErrorInvalidHandle) and its waits fail at once; its next create or open
// attaches again under a new stamp and says so on stderr. Waiters sleep on a
// futex word in the table. A normal exit releases the process's slot at
// once.
// Handles of this table have bit 63 set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/object_table.h"
#include "platform/kernel/shared_layout.h"

namespace ostrel::platform::kernel_detail {

inline constexpr ObjectHandle kSharedHandleBit = ObjectHandle{1} << 63;

inline bool IsSharedHandle(ObjectHandle handle) { return (handle & kSharedHandleBit) != 0; }

class SharedTable {
 public:
  // Null (with the last error set) when the table cannot be attached.
  static SharedTable* Instance();
  // The table when this process has attached it already, else null.
  static SharedTable* IfAttached();
  // The file name under /dev/shm for the current namespace.
  static std::string TableName();

  ObjectHandle Create(const CreateRequest& request);
  ObjectHandle OpenNamed(std::string_view name, bool* found);
  ObjectHandle Duplicate(ObjectHandle handle);
  bool Close(ObjectHandle handle);
  bool ReleaseMutex(ObjectHandle handle);
  bool SetEvent(ObjectHandle handle, bool state);
  bool ReleaseSemaphore(ObjectHandle handle, std::int32_t count, std::int32_t* previous);
  std::uint32_t Wait(std::span<const ObjectHandle> handles, bool wait_all,
                     std::uint32_t timeout_ms);
  void* MapView(ObjectHandle handle, std::uint32_t access, std::uint64_t offset, std::size_t bytes);
  bool UnmapView(const void* view);  // false: not a view of this table
  std::size_t ObjectsHeldHere();
  std::size_t Waiters(ObjectHandle handle);
  void AbandonThread(std::uint64_t thread);
  void DetachProcess();

  // Mixed waits (local and shared objects) lock both tables and use these.
  void Lock();
  void Unlock();
  // -1: bad handle; else whether it is signalled for the thread.
  int ProbeLocked(ObjectHandle handle, std::uint64_t thread);
  bool ConsumeLocked(ObjectHandle handle, std::uint64_t thread);  // true: abandoned
  // Sweeps when the last sweep is kSweepIntervalMs old: a mixed wait on a
  // mutex whose owner died gets it as abandoned, as a shared wait does.
  void SweepIfDueLocked();
  // Reclaims the slot of process `pid` as if it had died; false when it has
  // none. Tests stand for a process that takes a live one for dead.
  bool ReclaimPidForTesting(std::int32_t pid);
  // Called by a waiting thread after it lets go of the table lock and before
  // it sleeps; tests use it to hold a wait at that point.
  static void SetBeforeSleepForTesting(void (*hook)());

 private:
  // A handle: the object and its generation, under the stamp it was made
  // with; it resolves only while all three still hold.
  struct Slot {
    std::uint32_t generation = 1;
    std::int32_t object = -1;
    std::uint32_t object_generation = 0;
    std::uint64_t stamp = 0;
  };
  struct View {
    std::uint32_t object;
    void* base;
    std::size_t length;
    std::uint64_t stamp;
  };

  SharedTable() = default;
  bool Attach();
  // Claims a free process slot under a new stamp; false when none is free.
  bool ClaimSlot();
  // The slot is still this process's own, under the stamp it claimed.
  bool Mine() const;
  // Mine(), or attached again after another process reclaimed this one;
  // false (last error set) when the process has let go of the table.
  bool EnsureMine();
  SharedObject* Resolve(ObjectHandle handle);
  std::uint32_t IndexOf(const SharedObject* object) const;
  ObjectHandle AddHandle(std::uint32_t index);
  void AddRef(std::uint32_t index);
  void DropRef(std::uint32_t index, std::uint32_t process);
  std::uint64_t OwnerId(std::uint64_t thread) const;
  std::string MappingFileName(std::uint32_t index) const;
  int MappingFd(std::uint32_t index);
  bool TryGrant(SharedWaiter& waiter);
  void HandOff(std::uint32_t index);
  void Dequeue(SharedWaiter& waiter);
  void Abandon(SharedObject& object);
  bool ProcessAlive(std::uint32_t slot) const;
  // A mutex the waiter wants is owned by a process that has ended.
  bool OwnerDied(const SharedWaiter& waiter) const;
  void SweepDeadProcesses();
  void ReclaimProcess(std::uint32_t slot);
  void Wake(SharedWaiter& waiter);

  SharedHeader* header_ = nullptr;
  std::string file_name_;
  std::uint32_t process_ = kSharedMaxProcesses;  // this process's slot once attached
  std::uint64_t stamp_ = 0;
  bool attached_ = false;
  bool can_judge_ = false;  // its pid namespace is known: pids here mean what they say
  bool own_pids_ = false;   // and /proc shows that namespace's processes
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
  std::map<const void*, View> views_;
  std::map<std::uint32_t, int> mapping_fds_;  // object index -> open file
  std::uint64_t last_sweep_ms_ = 0;
};

}  // namespace ostrel::platform::kernel_detail
