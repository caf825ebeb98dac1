#include "platform/kernel/shared_table.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/kernel/object_state.h"
#include "platform/kernel/thread_identity.h"

namespace ostrel::platform::kernel_detail {
namespace {

constexpr std::uint64_t kSweepIntervalMs = 100;

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::uint64_t NameHash(std::string_view name) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

// What /proc says of a process. kUnknown when it cannot be read for want of
// a descriptor or memory: such a process is alive as far as anyone can tell,
// and a neighbour out of descriptors must never take a live process's waits,
// mutexes and objects for those of a dead one.
enum class ProcStat { kFound, kGone, kUnknown };

struct ProcessStat {
  char state = 0;                // field 3
  std::uint64_t threads = 0;     // field 20
  std::uint64_t start_time = 0;  // field 22, boot-clock ticks
};

// Reads /proc/<pid>/stat with plain system calls into a fixed buffer:
// nothing here allocates.
ProcStat ReadProcessStat(std::int32_t pid, ProcessStat* out) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ESRCH ? ProcStat::kGone : ProcStat::kUnknown;
  char line[1024];
  ssize_t n;
  do {
    n = ::read(fd, line, sizeof line - 1);
  } while (n < 0 && errno == EINTR);
  const int read_error = errno;
  ::close(fd);
  if (n < 0) return read_error == ESRCH ? ProcStat::kGone : ProcStat::kUnknown;
  line[n] = '\0';
  // The name in parentheses may hold spaces and parentheses: the fields
  // start after the last ')'.
  const char* p = std::strrchr(line, ')');
  if (p == nullptr || p[1] != ' ' || p[2] == '\0') return ProcStat::kUnknown;
  p += 2;
  out->state = *p;
  for (int field = 3; field < 22; ++field) {
    p = std::strchr(p, ' ');
    if (p == nullptr) return ProcStat::kUnknown;
    ++p;
    if (field + 1 == 20 || field + 1 == 22) {
      char* end = nullptr;
      const unsigned long long value = std::strtoull(p, &end, 10);
      if (end == p) return ProcStat::kUnknown;
      (field + 1 == 20 ? out->threads : out->start_time) = value;
    }
  }
  return ProcStat::kFound;
}

// Now on the clock of /proc/<pid>/stat's start times (boot time, in clock
// ticks, rounded down as the kernel rounds them); ~0 when it cannot be read.
std::uint64_t BootTicks() {
  timespec now{};
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0 || hz <= 0) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(now.tv_sec) * static_cast<std::uint64_t>(hz) +
         static_cast<std::uint64_t>(now.tv_nsec) / (1000000000ULL / static_cast<std::uint64_t>(hz));
}

// The inode number naming the calling thread's namespace of `kind` ("pid",
// "time"); 0 when unknown. The thread's own entry: the leader's shows none
// once it has ended while the other threads run on. stat() needs no
// descriptor.
std::uint64_t NamespaceId(const char* kind) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/thread-self/ns/%s", kind);
  struct stat info {};
  return ::stat(path, &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

// Whether /proc numbers processes as this process's pid namespace does. One
// in a pid namespace that kept its parent's /proc would read there, under a
// neighbour's pid, whatever process has that number outside. The link
// needs no descriptor; the status line, when it can be read, rules out a
// number that is the same in both by chance (it lists the pid in each
// namespace from /proc's own down).
bool ProcShowsOwnPids() {
  char link[32];
  const ssize_t n = ::readlink("/proc/self", link, sizeof link - 1);
  if (n <= 0) return false;
  link[n] = '\0';
  if (std::strtol(link, nullptr, 10) != ::getpid()) return false;
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[4096];
  ssize_t got;
  do {
    got = ::read(fd, text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return true;
  text[got] = '\0';
  const char* line = std::strstr(text, "\nNSpid:");
  if (line == nullptr) return true;
  int pids = 0;
  for (const char* p = line + 7; *p != '\0' && *p != '\n';) {
    if (*p >= '0' && *p <= '9') {
      ++pids;
      while (*p >= '0' && *p <= '9') ++p;
    } else {
      ++p;
    }
  }
  return pids <= 1;
}

// The futex word of a sleeping waiter: its own, never 0 (the woken value).
std::uint32_t SleepTag(std::uint64_t seq) {
  const auto tag = static_cast<std::uint32_t>(seq);
  return tag != 0 ? tag : 1;
}

std::atomic<void (*)()> g_before_sleep{nullptr};

// kNoTimeout: until woken.
constexpr std::uint64_t kNoTimeout = ~std::uint64_t{0};

// Sleeps while *word holds `tag`.
void FutexWait(std::uint32_t* word, std::uint32_t tag, std::uint64_t timeout_ms) {
  timespec relative{static_cast<time_t>(timeout_ms / 1000),
                    static_cast<long>((timeout_ms % 1000) * 1000000)};
  ::syscall(SYS_futex, word, FUTEX_WAIT, tag, timeout_ms == kNoTimeout ? nullptr : &relative,
            nullptr, 0);
}

// Wakes every sleeper: each looks at its record under the lock again.
void FutexWake(std::uint32_t* word) {
  ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool Fail(std::uint32_t code) {
  SetLastErrorCode(code);
  return false;
}

std::string SanitizedNamespace() {
  const char* value = std::getenv("OSTREL_KERNEL_NAMESPACE");
  std::string out;
  for (const char* p = value; p && *p && out.size() < 64; ++p) {
    const char c = *p;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    out += plain ? c : '_';
  }
  return out;
}

void DetachAtExit() {
  if (SharedTable* table = SharedTable::Instance()) table->DetachProcess();
}

}  // namespace

std::string SharedTable::TableName() {
  std::string name = "ostrel-kobj-v" + std::to_string(kSharedLayoutVersion) + "-" +
                     std::to_string(::geteuid()) + "-" + std::to_string(NamespaceId("pid")) + "-" +
                     std::to_string(NamespaceId("time"));
  const std::string space = SanitizedNamespace();
  if (!space.empty()) name += "-" + space;
  return name;
}

namespace {
std::atomic<SharedTable*> g_attached{nullptr};
}  // namespace

SharedTable* SharedTable::IfAttached() { return g_attached.load(std::memory_order_acquire); }

SharedTable* SharedTable::Instance() {
  alignas(SharedTable) static unsigned char storage[sizeof(SharedTable)];
  static SharedTable* table = nullptr;
  static std::uint32_t attach_error = kErrorSuccess;
  static std::once_flag once;
  std::call_once(once, [] {
    auto* candidate = new (storage) SharedTable();
    if (candidate->Attach()) {
      table = candidate;
      g_attached.store(candidate, std::memory_order_release);
      std::atexit(DetachAtExit);
    } else {
      attach_error = GetLastErrorCode();
    }
  });
  if (!table) SetLastErrorCode(attach_error);
  return table;
}

bool SharedTable::Attach() {
  file_name_ = "/" + TableName();
  int fd = ::shm_open(file_name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool creator = fd >= 0;
  if (!creator) {
    if (errno != EEXIST) return Fail(kErrorAccessDenied);
    fd = ::shm_open(file_name_.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return Fail(kErrorAccessDenied);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    ::close(fd);
    return Fail(kErrorAccessDenied);  // never share a table others could reach
  }
  const auto size = static_cast<off_t>(sizeof(SharedHeader));
  if (creator) {
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, size) != 0) {
      ::close(fd);
      ::shm_unlink(file_name_.c_str());
      return Fail(kErrorNotEnoughMemory);
    }
  } else {
    for (int i = 0; i < 2000 && info.st_size < size; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::fstat(fd, &info);
    }
    if (info.st_size != size) {  // not ready, or another layout
      ::close(fd);
      return Fail(kErrorAccessDenied);
    }
  }
  void* base = ::mmap(nullptr, sizeof(SharedHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (base == MAP_FAILED) return Fail(kErrorNotEnoughMemory);
  header_ = static_cast<SharedHeader*>(base);
  if (creator) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&header_->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    header_->next_seq = 1;
    __atomic_store_n(&header_->magic, kSharedMagic, __ATOMIC_RELEASE);
  } else {
    for (int i = 0; i < 2000 && __atomic_load_n(&header_->magic, __ATOMIC_ACQUIRE) != kSharedMagic;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (__atomic_load_n(&header_->magic, __ATOMIC_ACQUIRE) != kSharedMagic) {
      return Fail(kErrorAccessDenied);
    }
  }
  can_judge_ = NamespaceId("pid") != 0;
  own_pids_ = can_judge_ && ProcShowsOwnPids();
  Lock();
  SweepDeadProcesses();
  const bool claimed = ClaimSlot();
  attached_ = claimed;
  Unlock();
  return claimed || Fail(kErrorNotEnoughMemory);
}

bool SharedTable::ClaimSlot() {
  // The bound is read first: the start time, read after it, is no later.
  const std::uint64_t attached_by = BootTicks();
  ProcessStat self;
  // 0 when unreadable now or when /proc shows another namespace's pids (it
  // would be another process's): others then judge this one by `attached_by`.
  const std::uint64_t start_time =
      own_pids_ && ReadProcessStat(::getpid(), &self) == ProcStat::kFound ? self.start_time : 0;
  for (std::uint32_t i = 0; i < kSharedMaxProcesses; ++i) {
    SharedProcess& slot = header_->processes[i];
    if (slot.in_use) continue;
    slot.in_use = 1;
    slot.pid = ::getpid();
    slot.stamp = header_->next_seq++;
    slot.start_time = start_time;
    slot.attached_by = attached_by;
    process_ = i;
    stamp_ = slot.stamp;
    return true;
  }
  return false;
}

bool SharedTable::Mine() const {
  if (!attached_ || process_ >= kSharedMaxProcesses) return false;
  const SharedProcess& mine = header_->processes[process_];
  return mine.in_use && mine.stamp == stamp_;
}

bool SharedTable::EnsureMine() {
  if (Mine()) return true;
  if (!attached_) return Fail(kErrorInvalidHandle);
  // Taken for dead by another process: what this one held is gone, and the
  // files it kept open may be of other objects now.
  for (const auto& [index, fd] : mapping_fds_) ::close(fd);
  mapping_fds_.clear();
  if (!ClaimSlot()) return Fail(kErrorNotEnoughMemory);
  char line[200];
  const int n = std::snprintf(line, sizeof line,
                              "Named objects: process %d was taken for dead by another and its "
                              "handles reclaimed; they stay invalid. It attached again.\n",
                              static_cast<int>(::getpid()));
  if (n > 0 && ::write(STDERR_FILENO, line, static_cast<std::size_t>(n)) < 0) {
    // Nowhere else to say it.
  }
  return true;
}

void SharedTable::Lock() {
  const int result = pthread_mutex_lock(&header_->lock);
  if (result == EOWNERDEAD) {
    // A process died inside the table: make the lock usable and reclaim it.
    pthread_mutex_consistent(&header_->lock);
    SweepDeadProcesses();
  }
}

void SharedTable::Unlock() { pthread_mutex_unlock(&header_->lock); }

namespace {

// Holds the table lock for one scope.
class TableLock {
 public:
  explicit TableLock(SharedTable& table) : table_(table) { table_.Lock(); }
  ~TableLock() { table_.Unlock(); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  SharedTable& table_;
};

}  // namespace

std::uint64_t SharedTable::OwnerId(std::uint64_t thread) const {
  return (std::uint64_t{process_ + 1} << 48) | (thread & 0xFFFFFFFFFFFFULL);
}

std::string SharedTable::MappingFileName(std::uint32_t index) const {
  return file_name_ + "-m" + std::to_string(index) + "-" +
         std::to_string(header_->objects[index].generation);
}

std::uint32_t SharedTable::IndexOf(const SharedObject* object) const {
  return static_cast<std::uint32_t>(object - header_->objects);
}

SharedObject* SharedTable::Resolve(ObjectHandle handle) {
  const auto index = static_cast<std::uint32_t>(handle & 0xFFFFFFFFu) - 1;
  const auto generation = static_cast<std::uint32_t>((handle & ~kSharedHandleBit) >> 32);
  if (!IsSharedHandle(handle) || index >= slots_.size() || slots_[index].generation != generation ||
      slots_[index].object < 0) {
    SetLastErrorCode(kErrorInvalidHandle);
    return nullptr;
  }
  const Slot& slot = slots_[index];
  SharedObject& object = header_->objects[slot.object];
  // A handle made before this process was reclaimed (and maybe attached
  // again) names an object whose place may hold another's by now.
  if (!Mine() || slot.stamp != stamp_ || !object.in_use ||
      object.generation != slot.object_generation) {
    SetLastErrorCode(kErrorInvalidHandle);
    return nullptr;
  }
  return &object;
}

void SharedTable::AddRef(std::uint32_t index) {
  ++header_->refs[index][process_];
  ++header_->objects[index].refs_total;
}

void SharedTable::DropRef(std::uint32_t index, std::uint32_t process) {
  SharedObject& object = header_->objects[index];
  std::uint32_t& refs = header_->refs[index][process];
  if (refs == 0) return;
  --refs;
  if (process == process_ && refs == 0 && Mine()) {
    auto fd = mapping_fds_.find(index);
    if (fd != mapping_fds_.end()) {
      ::close(fd->second);
      mapping_fds_.erase(fd);
    }
  }
  if (--object.refs_total != 0) return;
  if (object.kind == static_cast<std::uint32_t>(ObjectKind::kMapping)) {
    ::shm_unlink(MappingFileName(index).c_str());
  }
  object.in_use = 0;
  header_->names[index][0] = '\0';
  object.name_hash = 0;
  ++object.generation;
}

int SharedTable::MappingFd(std::uint32_t index) {
  // Kept open while this process holds the object: a view costs one mmap.
  auto found = mapping_fds_.find(index);
  if (found != mapping_fds_.end()) return found->second;
  const int fd = ::shm_open(MappingFileName(index).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd >= 0) mapping_fds_.emplace(index, fd);
  return fd;
}

ObjectHandle SharedTable::AddHandle(std::uint32_t index) {
  std::uint32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  slots_[slot].object = static_cast<std::int32_t>(index);
  slots_[slot].object_generation = header_->objects[index].generation;
  slots_[slot].stamp = stamp_;
  AddRef(index);
  return kSharedHandleBit | (ObjectHandle{slots_[slot].generation} << 32) | (slot + 1u);
}

ObjectHandle SharedTable::Create(const CreateRequest& request) {
  if (request.name.size() > kSharedNameMax) {
    SetLastErrorCode(kErrorFilenameExcedRange);
    return kNullHandle;
  }
  TableLock lock(*this);
  if (!EnsureMine()) return kNullHandle;
  const std::uint64_t hash = NameHash(request.name);
  auto find = [&]() -> SharedObject* {
    for (SharedObject& object : header_->objects) {
      if (object.in_use && object.name_hash == hash &&
          request.name == header_->names[IndexOf(&object)]) {
        return &object;
      }
    }
    return nullptr;
  };
  SharedObject* found = find();
  if (found) {
    // Holders that died since the last sweep must not keep a stale object.
    for (std::uint32_t p = 0; p < kSharedMaxProcesses; ++p) {
      if (p != process_ && header_->refs[IndexOf(found)][p] != 0 && !ProcessAlive(p)) {
        SweepDeadProcesses();
        found = find();
        break;
      }
    }
  }
  if (found) {
    if (found->kind != static_cast<std::uint32_t>(request.kind)) {
      SetLastErrorCode(kErrorInvalidHandle);
      return kNullHandle;
    }
    const ObjectHandle handle = AddHandle(IndexOf(found));
    SetLastErrorCode(kErrorAlreadyExists);
    return handle;
  }
  if (request.kind == ObjectKind::kSemaphore &&
      (request.maximum_count <= 0 || request.initial_count < 0 ||
       request.initial_count > request.maximum_count)) {
    SetLastErrorCode(kErrorInvalidParameter);
    return kNullHandle;
  }
  if (request.kind == ObjectKind::kMapping && request.size == 0) {
    SetLastErrorCode(kErrorInvalidParameter);
    return kNullHandle;
  }
  SharedObject* object = nullptr;
  for (SharedObject& candidate : header_->objects) {
    if (!candidate.in_use) {
      object = &candidate;
      break;
    }
  }
  if (!object) {
    SetLastErrorCode(kErrorNotEnoughMemory);
    return kNullHandle;
  }
  const std::uint32_t generation = object->generation;
  std::memset(static_cast<void*>(object), 0, sizeof(SharedObject));
  object->generation = generation;
  object->kind = static_cast<std::uint32_t>(request.kind);
  object->name_hash = hash;
  const std::uint32_t index = IndexOf(object);
  std::memset(header_->refs[index], 0, sizeof(header_->refs[index]));
  std::memcpy(header_->names[index], request.name.data(), request.name.size());
  header_->names[index][request.name.size()] = '\0';
  switch (request.kind) {
    case ObjectKind::kMutex:
      if (request.initial_owner) {
        object->owner = OwnerId(CurrentThreadToken());
        object->recursion = 1;
        NoteMayOwnMutex();
      }
      break;
    case ObjectKind::kEvent:
      object->manual_reset = request.manual_reset;
      object->signalled = request.initial_state;
      break;
    case ObjectKind::kSemaphore:
      object->count = request.initial_count;
      object->maximum = request.maximum_count;
      break;
    case ObjectKind::kMapping: {
      const std::string file = MappingFileName(index);
      ::shm_unlink(file.c_str());  // a leftover of a crashed table
      const int fd = ::shm_open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(request.size)) != 0) {
        if (fd >= 0) ::close(fd);
        ::shm_unlink(file.c_str());
        header_->names[index][0] = '\0';
        SetLastErrorCode(kErrorNotEnoughMemory);
        return kNullHandle;
      }
      ::close(fd);
      object->size = request.size;
      break;
    }
  }
  object->in_use = 1;
  const ObjectHandle handle = AddHandle(index);
  SetLastErrorCode(kErrorSuccess);
  return handle;
}

ObjectHandle SharedTable::OpenNamed(std::string_view name, bool* found) {
  TableLock lock(*this);
  *found = false;
  if (!EnsureMine()) return kNullHandle;
  const std::uint64_t hash = NameHash(name);
  for (SharedObject& object : header_->objects) {
    if (object.in_use && object.name_hash == hash && name == header_->names[IndexOf(&object)]) {
      *found = true;
      return AddHandle(IndexOf(&object));
    }
  }
  return kNullHandle;
}

ObjectHandle SharedTable::Duplicate(ObjectHandle handle) {
  TableLock lock(*this);
  SharedObject* object = Resolve(handle);
  return object ? AddHandle(IndexOf(object)) : kNullHandle;
}

bool SharedTable::Close(ObjectHandle handle) {
  TableLock lock(*this);
  SharedObject* object = Resolve(handle);
  const auto slot = static_cast<std::uint32_t>(handle & 0xFFFFFFFFu) - 1;
  const auto generation = static_cast<std::uint32_t>((handle & ~kSharedHandleBit) >> 32);
  if (!object &&
      (slot >= slots_.size() || slots_[slot].generation != generation || slots_[slot].object < 0)) {
    return false;
  }
  // A stale handle fails too, but gives its place in this process back.
  slots_[slot].object = -1;
  if (++slots_[slot].generation > 0x7FFFFFFFu) slots_[slot].generation = 1;
  free_slots_.push_back(slot);
  if (!object) return false;
  DropRef(IndexOf(object), process_);
  return true;
}

bool SharedTable::TryGrant(SharedWaiter& waiter) {
  SharedObject* objects = header_->objects;
  if (!waiter.wait_all) {
    for (std::uint32_t i = 0; i < waiter.count; ++i) {
      SharedObject& object = objects[waiter.objects[i]];
      if (IsSignalledFor(object, waiter.owner)) {
        const bool abandoned = Consume(object, waiter.owner);
        waiter.result = i + (abandoned ? kWaitAbandoned0 : kWaitObject0);
        return true;
      }
    }
    return false;
  }
  for (std::uint32_t i = 0; i < waiter.count; ++i) {
    if (!IsSignalledFor(objects[waiter.objects[i]], waiter.owner)) return false;
  }
  waiter.result = kWaitObject0;
  for (std::uint32_t i = 0; i < waiter.count; ++i) {
    if (Consume(objects[waiter.objects[i]], waiter.owner)) waiter.result = kWaitAbandoned0 + i;
  }
  return true;
}

void SharedTable::Dequeue(SharedWaiter& waiter) {
  if (!waiter.queued) return;
  waiter.queued = 0;
  for (std::uint32_t i = 0; i < waiter.count; ++i)
    --header_->objects[waiter.objects[i]].waiter_count;
}

void SharedTable::Wake(SharedWaiter& waiter) {
  __atomic_store_n(&waiter.futex, 0u, __ATOMIC_RELEASE);
  FutexWake(&waiter.futex);
}

void SharedTable::HandOff(std::uint32_t index) {
  SharedObject& object = header_->objects[index];
  if (object.waiter_count == 0) return;
  std::vector<SharedWaiter*> queue;
  for (SharedWaiter& waiter : header_->waiters) {
    if (!waiter.in_use || !waiter.queued) continue;
    if (std::find(waiter.objects, waiter.objects + waiter.count, index) !=
        waiter.objects + waiter.count) {
      queue.push_back(&waiter);
    }
  }
  std::sort(queue.begin(), queue.end(),
            [](const SharedWaiter* a, const SharedWaiter* b) { return a->seq < b->seq; });
  for (SharedWaiter* waiter : queue) {
    if (!IsFree(object)) break;
    if ((waiter->process != process_ || !Mine()) && !ProcessAlive(waiter->process)) {
      // A dead process's wait takes nothing; a sweep reclaims the rest.
      Dequeue(*waiter);
      waiter->in_use = 0;
      Wake(*waiter);
      continue;
    }
    if (TryGrant(*waiter)) {
      waiter->done = 1;
      Dequeue(*waiter);
      Wake(*waiter);
    }
  }
}

void SharedTable::Abandon(SharedObject& object) {
  object.owner = 0;
  object.recursion = 0;
  object.abandoned = 1;
}

bool SharedTable::ReleaseMutex(ObjectHandle handle) {
  TableLock lock(*this);
  SharedObject* object = Resolve(handle);
  if (!object) return false;
  if (object->kind != static_cast<std::uint32_t>(ObjectKind::kMutex)) {
    return Fail(kErrorInvalidHandle);
  }
  if (object->owner != OwnerId(CurrentThreadToken())) return Fail(kErrorNotOwner);
  if (--object->recursion == 0) {
    object->owner = 0;
    HandOff(IndexOf(object));
  }
  return true;
}

bool SharedTable::SetEvent(ObjectHandle handle, bool state) {
  TableLock lock(*this);
  SharedObject* object = Resolve(handle);
  if (!object) return false;
  if (object->kind != static_cast<std::uint32_t>(ObjectKind::kEvent)) {
    return Fail(kErrorInvalidHandle);
  }
  object->signalled = state;
  if (state) HandOff(IndexOf(object));
  return true;
}

bool SharedTable::ReleaseSemaphore(ObjectHandle handle, std::int32_t count,
                                   std::int32_t* previous) {
  TableLock lock(*this);
  SharedObject* object = Resolve(handle);
  if (!object) return false;
  if (object->kind != static_cast<std::uint32_t>(ObjectKind::kSemaphore)) {
    return Fail(kErrorInvalidHandle);
  }
  if (count <= 0) return Fail(kErrorInvalidParameter);
  if (count > object->maximum - object->count) return Fail(kErrorTooManyPosts);
  if (previous) *previous = object->count;
  object->count += count;
  HandOff(IndexOf(object));
  return true;
}

std::uint32_t SharedTable::Wait(std::span<const ObjectHandle> handles, bool wait_all,
                                std::uint32_t timeout_ms) {
  const std::uint64_t start = NowMs();
  TableLock lock(*this);
  if (handles.empty() || handles.size() > kSharedMaxWaitObjects) {
    SetLastErrorCode(kErrorInvalidParameter);
    return kWaitFailed;
  }
  SharedWaiter probe{};
  probe.owner = OwnerId(CurrentThreadToken());
  probe.wait_all = wait_all;
  bool has_mutex = false;
  for (ObjectHandle handle : handles) {
    SharedObject* object = Resolve(handle);
    if (!object) return kWaitFailed;
    if (object->kind == static_cast<std::uint32_t>(ObjectKind::kMapping)) {
      SetLastErrorCode(kErrorInvalidHandle);
      return kWaitFailed;
    }
    const std::uint32_t index = IndexOf(object);
    if (wait_all && std::find(probe.objects, probe.objects + probe.count, index) !=
                        probe.objects + probe.count) {
      SetLastErrorCode(kErrorInvalidParameter);
      return kWaitFailed;
    }
    has_mutex = has_mutex || object->kind == static_cast<std::uint32_t>(ObjectKind::kMutex);
    probe.objects[probe.count++] = index;
  }
  if (has_mutex) NoteMayOwnMutex();
  if (TryGrant(probe)) return probe.result;
  if (has_mutex && OwnerDied(probe)) {
    SweepDeadProcesses();  // abandons the dead owner's mutexes now
    if (TryGrant(probe)) return probe.result;
  }
  if (timeout_ms == 0) return kWaitTimeout;

  SharedWaiter* waiter = nullptr;
  for (SharedWaiter& candidate : header_->waiters) {
    if (!candidate.in_use) {
      waiter = &candidate;
      break;
    }
  }
  if (!waiter) {
    SetLastErrorCode(kErrorNotEnoughMemory);
    return kWaitFailed;
  }
  *waiter = probe;
  waiter->in_use = 1;
  waiter->queued = 1;
  waiter->process = process_;
  waiter->seq = header_->next_seq++;
  for (std::uint32_t i = 0; i < waiter->count; ++i) {
    AddRef(waiter->objects[i]);
    ++header_->objects[waiter->objects[i]].waiter_count;
  }
  const std::uint64_t seq = waiter->seq;
  std::uint32_t result = kWaitTimeout;
  for (;;) {
    if (waiter->done) {
      result = waiter->result;
      break;
    }
    const std::uint64_t now = NowMs();
    // Only a mutex's owner can die holding what this wait needs: a wait on
    // events and semaphores sleeps until it is woken or its time is up.
    std::uint64_t nap = has_mutex ? kSweepIntervalMs : kNoTimeout;
    if (timeout_ms != kInfinite) {
      const std::uint64_t deadline = start + timeout_ms;
      if (now >= deadline) {
        Dequeue(*waiter);
        break;
      }
      nap = std::min<std::uint64_t>(nap, deadline - now);
    }
    const std::uint32_t tag = SleepTag(seq);
    __atomic_store_n(&waiter->futex, tag, __ATOMIC_RELAXED);
    Unlock();
    if (void (*hook)() = g_before_sleep.load(std::memory_order_acquire)) hook();
    // Sleeps only while the word holds this wait's tag: once the record is
    // reclaimed and taken by another wait, it never does.
    FutexWait(&waiter->futex, tag, nap);
    Lock();
    if (!Mine() || !waiter->in_use || waiter->seq != seq) {
      // The process is exiting and gave up its slot, or another process
      // took it for dead and reclaimed the wait: nothing will grant it, and
      // the record (and the references) are no longer ours to touch.
      SetLastErrorCode(kErrorInvalidHandle);
      return kWaitFailed;
    }
    if (has_mutex && !waiter->done && NowMs() - last_sweep_ms_ >= kSweepIntervalMs) {
      SweepDeadProcesses();
    }
  }
  for (std::uint32_t i = 0; i < waiter->count; ++i) DropRef(waiter->objects[i], process_);
  waiter->in_use = 0;
  return result;
}

void* SharedTable::MapView(ObjectHandle handle, std::uint32_t access, std::uint64_t offset,
                           std::size_t bytes) {
  TableLock lock(*this);
  SharedObject* object = Resolve(handle);
  if (!object) return nullptr;
  if (object->kind != static_cast<std::uint32_t>(ObjectKind::kMapping)) {
    SetLastErrorCode(kErrorInvalidHandle);
    return nullptr;
  }
  if (access != kFileMapRead && access != kFileMapWrite) {
    SetLastErrorCode(kErrorInvalidParameter);
    return nullptr;
  }
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  if (offset % page != 0 || offset >= object->size) {
    SetLastErrorCode(kErrorInvalidParameter);
    return nullptr;
  }
  if (bytes == 0) bytes = static_cast<std::size_t>(object->size - offset);
  if (bytes > object->size - offset) {
    SetLastErrorCode(kErrorAccessDenied);
    return nullptr;
  }
  const std::uint32_t index = IndexOf(object);
  const int fd = MappingFd(index);
  if (fd < 0) {
    SetLastErrorCode(kErrorAccessDenied);
    return nullptr;
  }
  const int protection = access == kFileMapWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  void* base = ::mmap(nullptr, bytes, protection, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    SetLastErrorCode(kErrorNotEnoughMemory);
    return nullptr;
  }
  AddRef(index);
  views_.emplace(base, View{index, base, bytes, stamp_});
  return base;
}

bool SharedTable::UnmapView(const void* view) {
  TableLock lock(*this);
  auto it = views_.find(view);
  if (it == views_.end()) return false;
  ::munmap(it->second.base, it->second.length);
  const std::uint32_t index = it->second.object;
  const bool current = it->second.stamp == stamp_ && Mine();
  views_.erase(it);
  if (current) DropRef(index, process_);  // a stale view's reference went with the reclaim
  return true;
}

std::size_t SharedTable::ObjectsHeldHere() {
  TableLock lock(*this);
  if (!Mine()) return 0;
  std::size_t count = 0;
  for (const SharedObject& object : header_->objects) {
    if (object.in_use && header_->refs[IndexOf(&object)][process_] != 0) ++count;
  }
  return count;
}

std::size_t SharedTable::Waiters(ObjectHandle handle) {
  TableLock lock(*this);
  SharedObject* object = Resolve(handle);
  return object ? object->waiter_count : 0;
}

void SharedTable::AbandonThread(std::uint64_t thread) {
  TableLock lock(*this);
  if (!Mine()) return;  // its mutexes went with the reclaim; the owner id may be another's
  const std::uint64_t owner = OwnerId(thread);
  for (std::uint32_t i = 0; i < kSharedMaxObjects; ++i) {
    SharedObject& object = header_->objects[i];
    if (object.in_use && object.kind == static_cast<std::uint32_t>(ObjectKind::kMutex) &&
        object.owner == owner) {
      Abandon(object);
      HandOff(i);
    }
  }
}

bool SharedTable::ProcessAlive(std::uint32_t slot) const {
  const SharedProcess& process = header_->processes[slot];
  if (!process.in_use) return false;
  if (slot == process_ && Mine()) return true;
  // Without its own pid namespace known, this process cannot tell that the
  // others share it, so no pid here is known to be dead.
  if (!can_judge_) return true;
  if (::kill(process.pid, 0) != 0 && errno == ESRCH) return false;
  // /proc of another pid namespace tells of other processes: only a pid
  // that is gone is known dead.
  if (!own_pids_) return true;
  ProcessStat stat;
  // The pid exists: an entry that is missing or unreadable tells nothing
  // (it ended just now, and the next look says so; or no descriptor free).
  if (ReadProcessStat(process.pid, &stat) != ProcStat::kFound) return true;
  // A leader that ended shows as a zombie while its other threads run on.
  if ((stat.state == 'Z' || stat.state == 'X') && stat.threads <= 1) return false;
  if (process.start_time != 0) return stat.start_time == process.start_time;
  // Start time unread: a process of this pid that started after the
  // recorded one attached is another one.
  return stat.start_time <= process.attached_by;
}

bool SharedTable::OwnerDied(const SharedWaiter& waiter) const {
  for (std::uint32_t i = 0; i < waiter.count; ++i) {
    const SharedObject& object = header_->objects[waiter.objects[i]];
    if (object.kind != static_cast<std::uint32_t>(ObjectKind::kMutex) || object.owner == 0)
      continue;
    const auto slot = static_cast<std::uint32_t>(object.owner >> 48) - 1;
    if (slot != process_ && slot < kSharedMaxProcesses && !ProcessAlive(slot)) return true;
  }
  return false;
}

void SharedTable::SweepDeadProcesses() {
  last_sweep_ms_ = NowMs();
  for (std::uint32_t slot = 0; slot < kSharedMaxProcesses; ++slot) {
    if (header_->processes[slot].in_use && (slot != process_ || !Mine()) && !ProcessAlive(slot)) {
      ReclaimProcess(slot);
    }
  }
}

void SharedTable::ReclaimProcess(std::uint32_t slot) {
  for (SharedWaiter& waiter : header_->waiters) {
    if (waiter.in_use && waiter.process == slot) {
      Dequeue(waiter);
      waiter.in_use = 0;
      Wake(waiter);  // a process taken for dead that lives on fails the wait
    }
  }
  std::vector<std::uint32_t> abandoned;
  for (std::uint32_t i = 0; i < kSharedMaxObjects; ++i) {
    SharedObject& object = header_->objects[i];
    if (!object.in_use) continue;
    if (object.kind == static_cast<std::uint32_t>(ObjectKind::kMutex) && object.owner != 0 &&
        (object.owner >> 48) == slot + 1) {
      Abandon(object);
      abandoned.push_back(i);
    }
  }
  for (std::uint32_t index : abandoned) HandOff(index);
  for (std::uint32_t i = 0; i < kSharedMaxObjects; ++i) {
    SharedObject& object = header_->objects[i];
    std::uint32_t& refs = header_->refs[i][slot];
    if (!object.in_use || refs == 0) continue;
    object.refs_total -= refs - 1;
    refs = 1;
    DropRef(i, slot);  // frees the object when nobody else holds it
  }
  header_->processes[slot].in_use = 0;
}

bool SharedTable::ReclaimPidForTesting(std::int32_t pid) {
  TableLock lock(*this);
  for (std::uint32_t slot = 0; slot < kSharedMaxProcesses; ++slot) {
    if ((slot != process_ || !Mine()) && header_->processes[slot].in_use &&
        header_->processes[slot].pid == pid) {
      ReclaimProcess(slot);
      return true;
    }
  }
  return false;
}

void SharedTable::SetBeforeSleepForTesting(void (*hook)()) {
  g_before_sleep.store(hook, std::memory_order_release);
}

void SharedTable::DetachProcess() {
  if (!attached_) return;
  TableLock lock(*this);
  // Reclaimed meanwhile by a process that took this one for dead (and woken
  // then): the slot, its waits and references may be another process's now.
  if (Mine()) {
    // This process's waits sleep without a time-out: each is told to look again.
    for (SharedWaiter& waiter : header_->waiters) {
      if (waiter.in_use && waiter.process == process_) Wake(waiter);
    }
    ReclaimProcess(process_);
  }
  attached_ = false;
}

int SharedTable::ProbeLocked(ObjectHandle handle, std::uint64_t thread) {
  SharedObject* object = Resolve(handle);
  if (!object || object->kind == static_cast<std::uint32_t>(ObjectKind::kMapping)) return -1;
  return IsSignalledFor(*object, OwnerId(thread)) ? 1 : 0;
}

void SharedTable::SweepIfDueLocked() {
  if (Mine() && NowMs() - last_sweep_ms_ >= kSweepIntervalMs) SweepDeadProcesses();
}

bool SharedTable::ConsumeLocked(ObjectHandle handle, std::uint64_t thread) {
  SharedObject* object = Resolve(handle);
  return object && Consume(*object, OwnerId(thread));
}

}  // namespace ostrel::platform::kernel_detail
