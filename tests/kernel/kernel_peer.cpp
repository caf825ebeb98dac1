// A second process for the cross-process tests, started with posix_spawn.
//
//   kernel_peer hold-mutex <mutex> <ready-event>     take the mutex, set ready, sleep
//   kernel_peer hold-event <event> <ready-event>     open the event, set ready, sleep
//   kernel_peer hold-write <swmr> <ready-event>      take the write lock, set ready, sleep
//   kernel_peer hold-mutex-leader-exits <mutex> <ready-event>
//                                                    a second thread takes the mutex, sets
//                                                    ready and sleeps; the main thread ends
//   kernel_peer idle <label>                         sleep
//   kernel_peer wait-event <event> <ready-event>     set ready, wait on the event forever
//   kernel_peer set-event <event>                    set an existing event
//   kernel_peer set-event-alone <event>              set-event, then remove this process's
//                                                    table (one made for it alone)
//   kernel_peer add-counter <counter> <delta>        increment a shared counter
//   kernel_peer post-queue <queue> <size> <count>    post records with ids 1..count
//   kernel_peer wait-own-event <event>               make the event, wait on it up to 20 s:
//                                                    0 if granted, 5 if the wait failed,
//                                                    6 if it timed out
//   kernel_peer reclaim-waiter <event> <pid>         once process <pid> waits on the event,
//                                                    reclaim its slot as if it had died
//   kernel_peer wait-own-event-paused <event>        as wait-own-event, but the wait is held
//                                                    between letting go of the table lock
//                                                    and sleeping until SIGUSR1; 7 if it
//                                                    failed only after its time-out
//   kernel_peer reclaim-then-wait <event> <pid>      reclaim-waiter, then wait on an event of
//                                                    its own (taking the freed wait record),
//                                                    send <pid> SIGUSR1 and, once <pid> is
//                                                    gone, set that event: 0 if the wait is
//                                                    granted
//   kernel_peer stale-holder <stem>                  make events <stem>/a and <stem>/wait, wait
//                                                    on the latter until the wait fails
//                                                    (reclaimed), then once <stem>/done exists
//                                                    set <stem>/a through the old handle and
//                                                    set done: 0 if that set failed, 4 if not
//   kernel_peer stale-reclaimer <stem> <pid>         once <pid> waits on <stem>/wait, reclaim
//                                                    it, make <stem>/b and <stem>/done and wait
//                                                    on both: 0 when done came and b is unset,
//                                                    4 when b was set
//   kernel_peer set-event-starved <event>            set an existing event with no
//                                                    descriptor free
//   kernel_peer wait-mutex-starved <mutex> <ms>      wait on a mutex with no descriptor
//                                                    free: 0 if the wait timed out, 4 if
//                                                    it took the mutex
//   kernel_peer hold-mutex-made <mutex>              make the mutex owned, sleep
//   kernel_peer mixed-wait-killed <mutex> <pid>      once another process has made the mutex,
//                                                    kill process <pid> (its holder) and wait
//                                                    on the mutex and a local event together:
//                                                    0 if it came abandoned, 6 if the wait
//                                                    timed out
//   kernel_peer wait-mutex <mutex> <ms>              once another process has made the mutex,
//                                                    wait on it: 0 if the wait timed out, 4 if
//                                                    it took the mutex, 2 if it never found it
// Exit code 0 on success, 2 on a failed step, 3 on bad arguments. The
// "sleep" commands never exit on their own: the test kills them.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/zo_counter.h"
#include "concurrency/zo_message_queue_reader.h"
#include "concurrency/zo_swmr.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/shared_table.h"

namespace {

using namespace ostrel;

[[noreturn]] void SleepForever() {
  for (;;) ::pause();
}

// Leaves the process without a free descriptor, as a neighbour at its
// open-file limit is, for as long as it lives; then gives them back, so the
// process ends as usual (a leak check at exit reads /proc).
class Starved {
 public:
  Starved() {
    if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    rlimit low = old_;
    low.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds_.push_back(fd);
    ok_ = errno == EMFILE;
  }
  ~Starved() {
    for (int fd : fds_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  Starved(const Starved&) = delete;
  Starved& operator=(const Starved&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  std::vector<int> fds_;
  bool ok_ = false;
};

bool SetReady(const std::string& name) {
  const platform::ObjectHandle ready = platform::OpenNamedObject(name);
  return ready && platform::SetEventObject(ready);
}

// Polls up to `ms` for `done`; false if it never held.
template <typename Done>
bool PollFor(Done done, int ms = 10000) {
  for (int i = 0; i < ms; ++i) {
    if (done()) return true;
    ::usleep(1000);
  }
  return done();
}

// The named object once another process has made it, and once a wait is
// queued on it; 0 when either never comes.
platform::ObjectHandle OpenOnceWaitedOn(const std::string& name) {
  platform::ObjectHandle handle = platform::kNullHandle;
  if (!PollFor([&] { return (handle = platform::OpenNamedObject(name)) != platform::kNullHandle; }))
    return platform::kNullHandle;
  return PollFor([&] { return platform::QueuedWaiterCount(handle) != 0; }) ? handle
                                                                           : platform::kNullHandle;
}

bool ReclaimPid(const char* pid) {
  platform::kernel_detail::SharedTable* table = platform::kernel_detail::SharedTable::Instance();
  return table && table->ReclaimPidForTesting(std::atoi(pid));
}

// Waits `ms` on a mutex another process holds: 0 if the wait timed out, 4
// if it took the mutex, 2 if it failed.
int WaitMutexCode(platform::ObjectHandle mutex, const char* ms) {
  const std::uint32_t r = platform::WaitForObject(mutex, static_cast<std::uint32_t>(std::atoi(ms)));
  if (r == platform::kWaitTimeout) return 0;
  return r == platform::kWaitObject0 || r == platform::kWaitAbandoned0 ? 4 : 2;
}

constexpr std::uint32_t kPausedWaitMs = 20000;

// Holds the first wait that is about to sleep until SIGUSR1 (at most 30 s).
void HoldFirstSleep() {
  static std::atomic<bool> held{false};
  if (held.exchange(true)) return;
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  const timespec bound{30, 0};
  ::sigtimedwait(&usr1, nullptr, &bound);
}

int Run(int argc, char** argv) {
  if (argc < 3) return 3;
  const std::string command = argv[1];
  const std::string name = argv[2];
  if (command == "hold-mutex" && argc == 4) {
    const platform::ObjectHandle mutex = platform::CreateMutexObject(false, name);
    if (!mutex || platform::WaitForObject(mutex, 20000) != platform::kWaitObject0) return 2;
    if (!SetReady(argv[3])) return 2;
    SleepForever();
  }
  if (command == "hold-event" && argc == 4) {
    if (!platform::CreateEventObject(true, false, name) || !SetReady(argv[3])) return 2;
    SleepForever();
  }
  if (command == "hold-write" && argc == 4) {
    concurrency::TZoSWMR lock(name);
    if (!lock.WaitToWrite(20000) || !SetReady(argv[3])) return 2;
    SleepForever();
  }
  if (command == "hold-mutex-leader-exits" && argc == 4) {
    std::thread holder([name, ready = std::string(argv[3])] {
      const platform::ObjectHandle mutex = platform::CreateMutexObject(false, name);
      if (!mutex || platform::WaitForObject(mutex, 20000) != platform::kWaitObject0 ||
          !SetReady(ready)) {
        std::_Exit(2);
      }
      SleepForever();
    });
    holder.detach();
    ::pthread_exit(nullptr);
  }
  if (command == "idle" && argc == 3) SleepForever();
  if (command == "wait-event" && argc == 4) {
    const platform::ObjectHandle event = platform::OpenNamedObject(name);
    if (!event || !SetReady(argv[3])) return 2;
    platform::WaitForObject(event, platform::kInfinite);
    return 2;  // the test kills this process before it is released
  }
  if (command == "wait-own-event" && argc == 3) {
    const platform::ObjectHandle event = platform::CreateEventObject(false, false, name);
    if (!event) return 2;
    const std::uint32_t r = platform::WaitForObject(event, 20000);
    if (r == platform::kWaitObject0) return 0;
    return r == platform::kWaitFailed ? 5 : 6;
  }
  if (command == "reclaim-waiter" && argc == 4) {
    return OpenOnceWaitedOn(name) && ReclaimPid(argv[3]) ? 0 : 2;
  }
  if (command == "wait-own-event-paused" && argc == 3) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    if (::pthread_sigmask(SIG_BLOCK, &usr1, nullptr) != 0) return 2;
    platform::kernel_detail::SharedTable::SetBeforeSleepForTesting(HoldFirstSleep);
    const platform::ObjectHandle event = platform::CreateEventObject(false, false, name);
    if (!event) return 2;
    const auto start = std::chrono::steady_clock::now();
    const std::uint32_t r = platform::WaitForObject(event, kPausedWaitMs);
    if (r != platform::kWaitFailed) return r == platform::kWaitObject0 ? 0 : 6;
    const bool slept =
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kPausedWaitMs);
    return slept ? 7 : 5;
  }
  if (command == "reclaim-then-wait" && argc == 4) {
    if (!OpenOnceWaitedOn(name) || !ReclaimPid(argv[3])) return 2;
    const platform::ObjectHandle own = platform::CreateEventObject(false, false, name + "/own");
    if (!own) return 2;
    std::uint32_t result = platform::kWaitFailed;
    std::thread sleeper([&] { result = platform::WaitForObject(own, 60000); });
    const pid_t other = std::atoi(argv[3]);
    const bool queued = PollFor([&] { return platform::QueuedWaiterCount(own) != 0; });
    // Lets the reclaimed wait go on to its sleep; once it has ended, grants
    // this one.
    const bool gone = queued && ::kill(other, SIGUSR1) == 0 &&
                      PollFor([&] { return ::kill(other, 0) != 0 && errno == ESRCH; }, 60000);
    platform::SetEventObject(own);
    sleeper.join();
    return gone && result == platform::kWaitObject0 ? 0 : 2;
  }
  if (command == "stale-holder" && argc == 3) {
    const platform::ObjectHandle a = platform::CreateEventObject(true, false, name + "/a");
    const platform::ObjectHandle wait = platform::CreateEventObject(false, false, name + "/wait");
    if (!a || !wait || platform::WaitForObject(wait, 20000) != platform::kWaitFailed) return 2;
    // Acts once the reclaimer's events stand where this process's stood.
    platform::ObjectHandle done = platform::kNullHandle;
    if (!PollFor([&] { return (done = platform::OpenNamedObject(name + "/done")) != 0; })) return 2;
    const bool acted = platform::SetEventObject(a);
    if (!platform::SetEventObject(done)) return 2;
    return acted ? 4 : 0;
  }
  if (command == "stale-reclaimer" && argc == 4) {
    if (!OpenOnceWaitedOn(name + "/wait") || !ReclaimPid(argv[3])) return 2;
    const platform::ObjectHandle b = platform::CreateEventObject(true, false, name + "/b");
    const platform::ObjectHandle done = platform::CreateEventObject(true, false, name + "/done");
    if (!b || !done) return 2;
    const platform::ObjectHandle both[] = {b, done};
    const std::uint32_t r = platform::WaitForObjects(both, false, 20000);
    if (r == platform::kWaitObject0) return 4;
    if (r != platform::kWaitObject0 + 1) return 2;
    return platform::WaitForObject(b, 0) == platform::kWaitTimeout ? 0 : 4;
  }
  if (command == "set-event-alone" && argc == 3) {
    const platform::ObjectHandle event = platform::OpenNamedObject(name);
    const bool set = event && platform::SetEventObject(event);
    ::unlink(platform::SharedTablePath().c_str());
    return set ? 0 : 2;
  }
  if (command == "set-event" && argc == 3) {
    const platform::ObjectHandle event = platform::OpenNamedObject(name);
    return event && platform::SetEventObject(event) ? 0 : 2;
  }
  if (command == "set-event-starved" && argc == 3) {
    const platform::ObjectHandle event = platform::OpenNamedObject(name);
    if (!event) return 2;
    Starved starved;
    if (!starved.ok()) return 2;
    return platform::SetEventObject(event) ? 0 : 2;
  }
  if (command == "wait-mutex-starved" && argc == 4) {
    const platform::ObjectHandle mutex = platform::OpenNamedObject(name);
    if (!mutex) return 2;
    Starved starved;
    if (!starved.ok()) return 2;
    return WaitMutexCode(mutex, argv[3]);
  }
  if (command == "hold-mutex-made" && argc == 3) {
    if (!platform::CreateMutexObject(true, name)) return 2;
    SleepForever();
  }
  if (command == "mixed-wait-killed" && argc == 4) {
    platform::ObjectHandle mutex = platform::kNullHandle;
    if (!PollFor(
            [&] { return (mutex = platform::OpenNamedObject(name)) != platform::kNullHandle; }))
      return 2;
    const platform::ObjectHandle local = platform::CreateEventObject(false, false, "");
    if (!local || ::kill(std::atoi(argv[3]), SIGKILL) != 0) return 2;
    const platform::ObjectHandle both[] = {local, mutex};
    const std::uint32_t r = platform::WaitForObjects(both, false, 20000);
    if (r == platform::kWaitAbandoned0 + 1) return 0;
    return r == platform::kWaitTimeout ? 6 : 2;
  }
  if (command == "wait-mutex" && argc == 4) {
    platform::ObjectHandle mutex = platform::kNullHandle;
    if (!PollFor(
            [&] { return (mutex = platform::OpenNamedObject(name)) != platform::kNullHandle; }))
      return 2;
    return WaitMutexCode(mutex, argv[3]);
  }
  if (command == "add-counter" && argc == 4) {
    concurrency::TZoCounter counter(name, 0);
    counter.Increment(std::atoi(argv[3]));
    return 0;
  }
  if (command == "post-queue" && argc == 5) {
    concurrency::TZoMessageQueueWriter writer(name, static_cast<std::uint32_t>(std::atoi(argv[3])));
    if (!writer.IsReaderAlive()) return 2;
    const int count = std::atoi(argv[4]);
    for (int id = 1; id <= count;) {
      const std::uint8_t result =
          writer.PostRecord(platform::kInfinite, 15, 1, static_cast<std::uint32_t>(id), 0,
                            "from peer " + std::to_string(id));
      if (result == 0) {
        ++id;
      } else if (result == 2) {
        ::usleep(1000);  // full: the reader drains it
      } else {
        return 2;
      }
    }
    return 0;
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kernel_peer: %s\n", e.what());
    return 2;
  }
}
