// Named objects between processes: a peer started with posix_spawn holds,
// sets, waits or posts, and is killed with SIGKILL where the test needs a
// process that dies holding something.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/zo_counter.h"
#include "concurrency/zo_message_queue_reader.h"
#include "concurrency/zo_swmr.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/kernel/shared_layout.h"

extern char** environ;

namespace ostrel::platform {
namespace {

// Tests use their own table, set before the first named object is made.
const int kNamespaceSet = ::setenv("OSTREL_KERNEL_NAMESPACE", "ostrel-tests", 0);

constexpr std::uint32_t kWatchdogMs = 20000;

std::string UniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  return "xproc/" + std::to_string(::getpid()) + "/" + stem + "/" + std::to_string(counter++);
}

std::string PeerPath() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + "kernel_peer";
}

// The peer, started through `launcher` (a program and its arguments) when
// one is given.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args, std::vector<std::string> extra_env = {},
                std::vector<std::string> launcher = {}) {
    args.insert(args.begin(), PeerPath());
    args.insert(args.begin(), launcher.begin(), launcher.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    env_ = std::move(extra_env);
    std::vector<char*> envp;
    for (std::string& entry : env_) envp.push_back(entry.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
  }
  ~Peer() { Kill(); }
  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  int ExitCode() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  std::vector<std::string> env_;
};

// A named event the peer sets once it holds what it was told to hold.
struct ReadySignal {
  std::string name = UniqueName("ready");
  ScopedHandle event{CreateEventObject(true, false, name)};
  bool Wait() const { return WaitForObject(event.Get(), kWatchdogMs) == kWaitObject0; }
};

void AwaitQueued(ObjectHandle handle, std::size_t count) {
  while (QueuedWaiterCount(handle) < count) std::this_thread::yield();
}

// Peers on a table of their own: a live process taken for dead leaves a
// table no other test should share. Removed when the test ends.
class PrivateTable {
 public:
  PrivateTable() : space_("ostrel-tests-" + std::to_string(::getpid()) + "-" + Next()) {}
  ~PrivateTable() {
    const std::string table = SharedTablePath();
    ::unlink((table.substr(0, table.rfind("ostrel-tests")) + space_).c_str());
  }
  PrivateTable(const PrivateTable&) = delete;
  PrivateTable& operator=(const PrivateTable&) = delete;
  std::string Env() const { return "OSTREL_KERNEL_NAMESPACE=" + space_; }

 private:
  static std::string Next() {
    static std::atomic<int> counter{0};
    return std::to_string(counter++);
  }
  std::string space_;
};

// State letter of /proc/<pid>/stat ('?' when unreadable).
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

template <typename Done>
bool WaitUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Now in /proc/<pid>/stat start-time units (boot-clock ticks).
std::uint64_t BootTicks() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const auto hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  return static_cast<std::uint64_t>(now.tv_sec) * hz +
         static_cast<std::uint64_t>(now.tv_nsec) / (1000000000ULL / hz);
}

// Rewrites, in this process's table, the record of process `pid` as that of
// a process that attached with no descriptor free (start time unread) and
// whose pid then went to process `reused_by`: what a test cannot stage.
bool RecordPidReused(pid_t pid, pid_t reused_by) {
  const int fd = ::open(SharedTablePath().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  using kernel_detail::SharedHeader;
  void* base = ::mmap(nullptr, sizeof(SharedHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (base == MAP_FAILED) return false;
  auto* header = static_cast<SharedHeader*>(base);
  if (::pthread_mutex_lock(&header->lock) == EOWNERDEAD) ::pthread_mutex_consistent(&header->lock);
  bool found = false;
  for (auto& process : header->processes) {
    if (process.in_use && process.pid == pid) {
      process.pid = reused_by;
      process.start_time = 0;
      found = true;
    }
  }
  ::pthread_mutex_unlock(&header->lock);
  ::munmap(base, sizeof(SharedHeader));
  return found;
}

TEST(CrossProcessTest, SharedTableIsPrivateToTheUser) {
  ScopedHandle named(CreateEventObject(true, false, UniqueName("attach")));
  ASSERT_TRUE(named);
  struct stat info {};
  ASSERT_EQ(::stat(SharedTablePath().c_str(), &info), 0) << SharedTablePath();
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_NE(SharedTablePath().find("ostrel-tests"), std::string::npos);
}

// The peer sets an auto-reset event this process waits on, with `command`:
// the waiter is released and the event consumed.
void ExpectPeerReleasesWaiter(const std::string& command) {
  const std::string name = UniqueName("event");
  ScopedHandle event(CreateEventObject(false, false, name));
  std::uint32_t result = kWaitFailed;
  std::thread waiter([&] { result = WaitForObject(event.Get(), kWatchdogMs); });
  AwaitQueued(event.Get(), 1);
  Peer peer({command, name});
  EXPECT_TRUE(peer.Started());
  EXPECT_EQ(peer.ExitCode(), 0);
  waiter.join();
  EXPECT_EQ(result, kWaitObject0) << "the live waiter was not released";
  EXPECT_EQ(WaitForObject(event.Get(), 0), kWaitTimeout) << "auto-reset: consumed by the waiter";
}

TEST(CrossProcessTest, EventSetByAnotherProcessReleasesWaiter) {
  ExpectPeerReleasesWaiter("set-event");
}

TEST(CrossProcessTest, KilledHolderAbandonsMutexToQueuedWaiter) {
  const std::string name = UniqueName("mutex");
  ScopedHandle mutex(CreateMutexObject(false, name));
  ReadySignal ready;
  Peer peer({"hold-mutex", name, ready.name});
  ASSERT_TRUE(ready.Wait());
  std::uint32_t result = kWaitFailed;
  bool released = false;
  std::thread waiter([&] {
    result = WaitForObject(mutex.Get(), kWatchdogMs);
    if (result == kWaitAbandoned0) released = ReleaseMutexObject(mutex.Get());
  });
  AwaitQueued(mutex.Get(), 1);
  peer.Kill();
  waiter.join();
  EXPECT_EQ(result, kWaitAbandoned0);
  EXPECT_TRUE(released);
  EXPECT_EQ(WaitForObject(mutex.Get(), 0), kWaitObject0) << "abandonment is reported once";
  EXPECT_TRUE(ReleaseMutexObject(mutex.Get()));
}

TEST(CrossProcessTest, KilledHolderAbandonsMutexToNextZeroTimeoutWait) {
  const std::string name = UniqueName("mutex0");
  ScopedHandle mutex(CreateMutexObject(false, name));
  ReadySignal ready;
  Peer peer({"hold-mutex", name, ready.name});
  ASSERT_TRUE(ready.Wait());
  EXPECT_EQ(WaitForObject(mutex.Get(), 0), kWaitTimeout);
  peer.Kill();
  EXPECT_EQ(WaitForObject(mutex.Get(), 0), kWaitAbandoned0);
  EXPECT_TRUE(ReleaseMutexObject(mutex.Get()));
}

// A wait on local and shared objects together looks at the shared mutex's
// owner too: one that died hands the mutex over as abandoned. Both peers on a
// table of their own: no other test's process sweeps the dead one for it.
TEST(CrossProcessTest, KilledHolderAbandonsMutexToAWaitBesideALocalObject) {
  const PrivateTable table;
  const std::string name = UniqueName("mixedmutex");
  Peer holder({"hold-mutex-made", name}, {table.Env()});
  ASSERT_TRUE(holder.Started());
  Peer waiter({"mixed-wait-killed", name, std::to_string(holder.pid())}, {table.Env()});
  EXPECT_EQ(waiter.ExitCode(), 0) << "6: the dead owner's mutex was never passed on";
}

TEST(CrossProcessTest, KilledProcessLosesItsReferences) {
  const std::string name = UniqueName("refs");
  ReadySignal ready;
  Peer peer({"hold-event", name, ready.name});
  ASSERT_TRUE(ready.Wait());
  {
    ScopedHandle opened(CreateEventObject(true, false, name));
    EXPECT_EQ(GetLastErrorCode(), kErrorAlreadyExists) << "the peer holds it";
  }
  peer.Kill();
  ScopedHandle fresh(CreateEventObject(true, true, name));
  EXPECT_EQ(GetLastErrorCode(), kErrorSuccess) << "the dead peer's handle was reclaimed";
  EXPECT_EQ(WaitForObject(fresh.Get(), 0), kWaitObject0);
}

TEST(CrossProcessTest, KilledWaiterTakesNoGrant) {
  const std::string name = UniqueName("deadwaiter");
  ScopedHandle event(CreateEventObject(false, false, name));
  ReadySignal ready;
  Peer peer({"wait-event", name, ready.name});
  ASSERT_TRUE(ready.Wait());
  AwaitQueued(event.Get(), 1);
  peer.Kill();
  std::uint32_t result = kWaitFailed;
  std::thread waiter([&] { result = WaitForObject(event.Get(), kWatchdogMs); });
  AwaitQueued(event.Get(), 1);  // ours; the dead one may or may not be swept yet
  ASSERT_TRUE(SetEventObject(event.Get()));
  waiter.join();
  EXPECT_EQ(result, kWaitObject0);
}

// A process that cannot read another's /proc entry (no descriptor free) cannot
// tell it is dead: it must leave the other's waits, mutexes and objects alone.
// Taken for dead, a live service's queue reader was never woken again and its
// stop waited for it for ever.
TEST(CrossProcessTest, EventSetByAProcessOutOfDescriptorsReleasesWaiter) {
  ExpectPeerReleasesWaiter("set-event-starved");
}

TEST(CrossProcessTest, ProcessOutOfDescriptorsTakesNothingFromALiveOwner) {
  const std::string mutex_name = UniqueName("starvedmutex");
  ScopedHandle mutex(CreateMutexObject(false, mutex_name));
  ASSERT_EQ(WaitForObject(mutex.Get(), 0), kWaitObject0);
  ScopedHandle event(CreateEventObject(false, false, UniqueName("starvedwait")));
  std::uint32_t result = kWaitFailed;
  std::thread waiter([&] { result = WaitForObject(event.Get(), kWatchdogMs); });
  AwaitQueued(event.Get(), 1);
  // Its wait looks at the owner, and sweeps, several times before it times out.
  Peer peer({"wait-mutex-starved", mutex_name, "600"});
  ASSERT_TRUE(peer.Started());
  EXPECT_EQ(peer.ExitCode(), 0) << "4: it took the mutex of a live owner";
  ASSERT_TRUE(SetEventObject(event.Get()));
  waiter.join();
  EXPECT_EQ(result, kWaitObject0) << "this process's waits were reclaimed";
  EXPECT_TRUE(ReleaseMutexObject(mutex.Get())) << "still the owner";
}

// Taken for dead by another process (one in another pid namespace cannot see
// it), a live process's wait fails at once instead of sleeping for ever. Both
// are peers on a table of their own: a live process reclaimed leaves a table
// no other test should share.
TEST(CrossProcessTest, AWaitReclaimedFromALiveProcessFails) {
  const PrivateTable table;
  const std::string name = UniqueName("reclaimed");
  Peer waiter({"wait-own-event", name}, {table.Env()});
  ASSERT_TRUE(waiter.Started());
  Peer reclaimer({"reclaim-waiter", name, std::to_string(waiter.pid())}, {table.Env()});
  EXPECT_EQ(reclaimer.ExitCode(), 0);
  EXPECT_EQ(waiter.ExitCode(), 5) << "6: the wait slept on until its time-out";
}

// The reclaimed process's wait record goes to the next wait, which resets
// its futex word; the reclaimed thread, held between letting go of the
// table lock and sleeping, must not then sleep on that word too (a grant's
// wake could go to it, and the granted wait sleep on).
TEST(CrossProcessTest, AReclaimedWaitNeverSleepsOnTheWordOfTheWaitThatTookItsRecord) {
  const PrivateTable table;
  const std::string name = UniqueName("reused");
  Peer waiter({"wait-own-event-paused", name}, {table.Env()});
  ASSERT_TRUE(waiter.Started());
  Peer reclaimer({"reclaim-then-wait", name, std::to_string(waiter.pid())}, {table.Env()});
  EXPECT_EQ(waiter.ExitCode(), 5)
      << "7: it slept on the other wait's word until its time-out; 6: it timed out";
  EXPECT_EQ(reclaimer.ExitCode(), 0) << "the wait that took the record was not granted";
}

// Reclaimed while alive, a process's old handles must not reach the objects
// that another made in the places its own held.
TEST(CrossProcessTest, AProcessWhoseSlotWasReclaimedCannotSignalTheNewOwnersEvent) {
  const PrivateTable table;
  const std::string stem = UniqueName("stale");
  Peer holder({"stale-holder", stem}, {table.Env()});
  ASSERT_TRUE(holder.Started());
  Peer reclaimer({"stale-reclaimer", stem, std::to_string(holder.pid())}, {table.Env()});
  EXPECT_EQ(holder.ExitCode(), 0) << "4: its old handle still set an event";
  EXPECT_EQ(reclaimer.ExitCode(), 0) << "4: its event was set through the reclaimed handle";
}

// A thread-group leader that called pthread_exit shows as a zombie while its
// other threads run: the process lives and keeps what it holds.
TEST(CrossProcessTest, AProcessWhoseMainThreadEndedKeepsItsMutex) {
  const std::string name = UniqueName("leaderexit");
  ScopedHandle mutex(CreateMutexObject(false, name));
  ReadySignal ready;
  Peer peer({"hold-mutex-leader-exits", name, ready.name});
  ASSERT_TRUE(ready.Wait());
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(peer.pid()) == 'Z'; }));
  // Its owner looked at, and the table swept, several times.
  EXPECT_EQ(WaitForObject(mutex.Get(), 600), kWaitTimeout) << "the live holder was taken for dead";
  peer.Kill();
  EXPECT_EQ(WaitForObject(mutex.Get(), kWatchdogMs), kWaitAbandoned0);
  EXPECT_TRUE(ReleaseMutexObject(mutex.Get()));
}

// A record without a start time (its process had no descriptor free when it
// attached) must not live on in whatever process later gets its pid: the
// holder's mutex passes on once its pid names a process started later.
TEST(CrossProcessTest, ARecordWithoutStartTimeEndsWhenItsPidNamesALaterProcess) {
  const std::string name = UniqueName("nostart");
  ScopedHandle mutex(CreateMutexObject(false, name));
  ReadySignal ready;
  Peer holder({"hold-mutex", name, ready.name});
  ASSERT_TRUE(ready.Wait());
  const std::uint64_t attached = BootTicks();  // the holder attached before
  ASSERT_TRUE(WaitUntil([&] { return BootTicks() > attached; }));
  Peer later({"idle", "-"});
  ASSERT_TRUE(later.Started());
  ASSERT_TRUE(RecordPidReused(holder.pid(), later.pid()));
  EXPECT_EQ(WaitForObject(mutex.Get(), kWatchdogMs), kWaitAbandoned0)
      << "the record was taken for the later process";
  EXPECT_TRUE(ReleaseMutexObject(mutex.Get()));
}

// The queue's initialization lock is held for a few steps only: one held on
// by a live but stuck process fails the look instead of holding it for ever.
TEST(CrossProcessTest, AQueueLockHeldByAStuckProcessFailsTheLookInsteadOfHoldingIt) {
  const std::string name = UniqueName("stuckqueue");
  concurrency::TZoMessageQueueWriter writer(name, 256);
  ReadySignal ready;
  Peer holder({"hold-mutex", name + "$InitializationMtx", ready.name});
  ASSERT_TRUE(ready.Wait());
  auto look = std::async(std::launch::async, [&writer] {
    try {
      writer.IsReaderAlive();
      return std::string("returned");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  });
  const bool ended = look.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) holder.Kill();  // abandons the lock: the look returns
  EXPECT_TRUE(ended) << "the look waited on the lock without a bound";
  EXPECT_NE(look.get().find("Timeout waiting on the initialization mutex"), std::string::npos);
}

TEST(CrossProcessTest, KilledWriterLeavesTheLockToTheNextWriter) {
  const std::string name = UniqueName("swmr");
  ReadySignal ready;
  Peer peer({"hold-write", name, ready.name});
  ASSERT_TRUE(ready.Wait());
  concurrency::TZoSWMR lock(name);
  EXPECT_FALSE(lock.WaitToWrite(20));
  peer.Kill();
  EXPECT_TRUE(lock.WaitToWrite(kWatchdogMs)) << "an abandoned mutex counts as acquired";
  lock.Done();
}

TEST(CrossProcessTest, CounterIsSharedByName) {
  const std::string name = UniqueName("counter");
  concurrency::TZoCounter counter(name, 0);
  Peer peer({"add-counter", name, "5"});
  ASSERT_EQ(peer.ExitCode(), 0);
  EXPECT_EQ(counter.Value(), 5);
}

TEST(CrossProcessTest, QueuePostsFromAnotherProcessArriveInOrder) {
  const std::string name = UniqueName("queue");
  ScopedHandle signal(CreateEventObject(false, false, ""));
  concurrency::TZoMessageQueueReader reader(name, 256, signal.Get());
  constexpr int kCount = 200;  // several times the queue's capacity
  Peer peer({"post-queue", name, "256", std::to_string(kCount)});
  ASSERT_TRUE(peer.Started());
  int expected = 1;
  concurrency::ZoQueueRecord record;
  while (expected <= kCount) {
    const std::uint8_t result = reader.GetRecord(kWatchdogMs, record);
    if (result == 2) {
      ASSERT_NE(WaitForObject(signal.Get(), kWatchdogMs), kWaitFailed);
      continue;
    }
    ASSERT_EQ(result, 0);
    ASSERT_EQ(record.id, static_cast<std::uint32_t>(expected));
    ASSERT_EQ(record.data, "from peer " + std::to_string(expected));
    ++expected;
  }
  EXPECT_EQ(peer.ExitCode(), 0);
}

// Pids (and start times) mean other processes in another pid namespace: a
// process there shares no table with this one, so neither judges the other.
TEST(CrossProcessTest, AProcessInAnotherPidNamespaceSharesNoTable) {
  const std::vector<std::string> other_pids = {"unshare", "--user", "--map-current-user",
                                               "--pid",   "--fork", "--kill-child"};
  {
    std::vector<std::string> probe = other_pids;
    probe.push_back("true");
    std::vector<char*> argv;
    for (std::string& arg : probe) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "no user and pid namespaces here";
    }
  }
  const std::string name = UniqueName("pidspace");
  ScopedHandle event(CreateEventObject(false, false, name));
  ScopedHandle mutex(CreateMutexObject(true, UniqueName("pidspaceheld")));
  Peer peer({"set-event-alone", name}, {}, other_pids);
  ASSERT_TRUE(peer.Started());
  EXPECT_EQ(peer.ExitCode(), 2) << "0: it found the event in this process's table";
  EXPECT_EQ(WaitForObject(event.Get(), 0), kWaitTimeout);
  EXPECT_TRUE(ReleaseMutexObject(mutex.Get()))
      << "this process, whose pid it cannot see, was taken for dead";
}

// Runs `script` with sh as the first process of a pid namespace of its own
// (and a user namespace where it may set the namespace's next pid), with
// /proc mounted for it; $1 is the peer, the rest `args`. Its exit code, or
// -1 when it did not end of itself.
int RunInPidNamespace(const std::string& script, std::vector<std::string> args) {
  std::vector<std::string> argv = {"unshare",      "--user", "--map-root-user",
                                   "--pid",        "--fork", "--kill-child",
                                   "--mount-proc", "sh",     "-c",
                                   script,         "sh",     PeerPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
  int status = 0;
  if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a pid namespace that kept its parent's /proc, /proc/<pid> is whatever
// process has that number outside: here a zombie. Its neighbour must not take
// a live holder for dead by it.
TEST(CrossProcessTest, AHolderWhoseProcIsAnotherNamespacesIsNotTakenForDeadByWhatItShows) {
  // Outside (namespace A): a zombie. Inside (B, which keeps A's /proc): the
  // holder at the zombie's pid and its neighbour, which waits for the
  // holder's mutex. Exit codes 10 and up: the stage could not be set.
  const std::string script = R"(
    peer=$1; name=$2
    [ -w /proc/sys/kernel/ns_last_pid ] || exit 77
    z=$(sh -c 'sleep 0 & echo $!; exec sleep 60 >/dev/null' &)
    n=0
    until read -r pid comm state rest < /proc/$z/stat && [ "$state" = Z ]; do
      n=$((n + 1)); [ $n -lt 2000 ] || exit 11; sleep 0.01
    done 2>/dev/null
    # The leak check at exit reads its threads in /proc: not theirs in B.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    exec unshare --pid --fork --kill-child sh -c '
      echo $(($2 - 1)) > /proc/sys/kernel/ns_last_pid || exit 12
      "$0" hold-mutex-made "$1" &
      [ "$!" = "$2" ] || exit 13
      "$0" wait-mutex "$1" 600; code=$?
      rm -f /dev/shm/ostrel-kobj-*-"$OSTREL_KERNEL_NAMESPACE"
      exit $code' "$peer" "$name" "$z")";
  if (RunInPidNamespace("exit 0", {}) != 0) GTEST_SKIP() << "no user and pid namespaces here";
  const PrivateTable table;
  const int code = RunInPidNamespace("export " + table.Env() + "; " + script, {UniqueName("ns")});
  if (code == 77) GTEST_SKIP() << "no namespace's next pid can be set here";
  EXPECT_EQ(code, 0) << "4: the neighbour took the live holder's mutex; 2: it found the holder's "
                        "objects gone; 10 and up: the stage could not be set";
}

TEST(CrossProcessTest, NamespacesAreSeparate) {
  const std::string name = UniqueName("space");
  ReadySignal ready;  // lives in our namespace; the peer cannot see it
  {
    Peer peer({"hold-event", name, ready.name}, {"OSTREL_KERNEL_NAMESPACE=ostrel-tests-other"});
    EXPECT_EQ(peer.ExitCode(), 2) << "the ready event is not visible from another namespace";
  }
  ScopedHandle ours(CreateEventObject(true, false, name));
  EXPECT_EQ(GetLastErrorCode(), kErrorSuccess);
}

}  // namespace
}  // namespace ostrel::platform
