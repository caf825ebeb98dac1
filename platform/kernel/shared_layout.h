// Layout of the per-user shared object table (one file in /dev/shm, 0600).
//
// Every field is read and written only under `lock`, a robust process-shared
// mutex, except each waiter's futex word, which its granter stores and wakes.
// Sizes are fixed so that every process of one build agrees. The file name
// carries kSharedLayoutVersion, which names both this layout and the rules by
// which a process takes another for dead: it changes with either, so
// programs of other rules never share a table.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace ostrel::platform::kernel_detail {

inline constexpr std::uint32_t kSharedLayoutVersion = 4;
inline constexpr std::uint64_t kSharedMagic = 0x4F5354524B4F424AULL;  // "OSTRKOBJ"
inline constexpr std::uint32_t kSharedMaxObjects = 4096;
inline constexpr std::uint32_t kSharedMaxProcesses = 128;
inline constexpr std::uint32_t kSharedMaxWaiters = 1024;
inline constexpr std::uint32_t kSharedMaxWaitObjects = 64;
inline constexpr std::uint32_t kSharedNameMax = 255;

struct SharedProcess {
  std::uint32_t in_use;
  std::int32_t pid;
  // Unique to one attach: handles and waits made under another stamp of
  // this slot are stale and never act on the table.
  std::uint64_t stamp;
  // Boot-clock ticks (/proc/<pid>/stat field 22), guards against pid reuse;
  // 0: unread (the process had no descriptor free when it attached).
  std::uint64_t start_time;
  // Boot-clock ticks when the process attached: its start time is no later,
  // so a process of this pid that started after it is another one.
  std::uint64_t attached_by;
};

// Only what the table's scans read: names and per-process counts live in
// arrays of their own, so a scan touches a few hundred kilobytes of the
// file, not all of it (every page a process touches counts in its memory).
struct SharedObject {
  std::uint32_t in_use;
  std::uint32_t generation;
  std::uint32_t kind;  // ObjectKind
  std::uint32_t refs_total;
  std::uint64_t name_hash;
  std::uint64_t owner;  // (process slot + 1) << 48 | thread token; 0 = none
  std::uint32_t recursion;
  std::uint32_t abandoned;
  std::uint32_t manual_reset;
  std::uint32_t signalled;
  std::int32_t count;
  std::int32_t maximum;
  std::uint64_t size;
  std::uint32_t waiter_count;
};

struct SharedWaiter {
  std::uint32_t in_use;
  std::uint32_t queued;
  std::uint32_t process;
  std::uint32_t wait_all;
  std::uint64_t owner;  // the waiting thread as a mutex owner
  std::uint64_t seq;    // FIFO order among waiters
  std::uint32_t count;
  std::uint32_t objects[kSharedMaxWaitObjects];
  std::uint32_t done;
  std::uint32_t result;
  // The sleeper's tag (from seq, never 0) while it sleeps; the granter or
  // reclaimer stores 0 and wakes. A tag is the waiter's own, so a thread
  // whose record passed to another wait never sleeps on that wait's word.
  std::uint32_t futex;
};

struct SharedHeader {
  std::uint64_t magic;
  pthread_mutex_t lock;
  std::uint64_t next_seq;  // waits' FIFO order and attach stamps
  SharedProcess processes[kSharedMaxProcesses];
  SharedObject objects[kSharedMaxObjects];
  SharedWaiter waiters[kSharedMaxWaiters];
  char names[kSharedMaxObjects][kSharedNameMax + 1];
  // Handles + views + waits of each object, per process.
  std::uint32_t refs[kSharedMaxObjects][kSharedMaxProcesses];
};

}  // namespace ostrel::platform::kernel_detail
