// A second process for the cross-process tests, started with posix_spawn.
//
//   kernel_peer hold-mutex <mutex> <ready-event>     take the mutex, set ready, sleep
//   kernel_peer hold-event <event> <ready-event>     open the event, set ready, sleep
//   kernel_peer hold-write <swmr> <ready-event>      take the write lock, set ready, sleep
//   kernel_peer wait-event <event> <ready-event>     set ready, wait on the event forever
//   kernel_peer set-event <event>                    set an existing event
//   kernel_peer add-counter <counter> <delta>        increment a shared counter
//   kernel_peer post-queue <queue> <size> <count>    post records with ids 1..count
//   kernel_peer wait-own-event <event>               make the event, wait on it up to 20 s:
//                                                    0 if granted, 5 if the wait failed,
//                                                    6 if it timed out
//   kernel_peer reclaim-waiter <event> <pid>         once process <pid> waits on the event,
//                                                    reclaim its slot as if it had died
//   kernel_peer set-event-starved <event>            set an existing event with no
//                                                    descriptor free
//   kernel_peer wait-mutex-starved <mutex> <ms>      wait on a mutex with no descriptor
//                                                    free: 0 if the wait timed out, 4 if
//                                                    it took the mutex
// Exit code 0 on success, 2 on a failed step, 3 on bad arguments. The
// "sleep" commands never exit on their own: the test kills them.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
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
    // The waiter makes the event: opened once it exists, reclaimed once it waits.
    platform::ObjectHandle event = platform::kNullHandle;
    for (int i = 0; i < 10000 && !event; ++i) {
      event = platform::OpenNamedObject(name);
      if (!event) ::usleep(1000);
    }
    for (int i = 0; i < 10000 && event && platform::QueuedWaiterCount(event) == 0; ++i)
      ::usleep(1000);
    if (!event || platform::QueuedWaiterCount(event) == 0) return 2;
    platform::kernel_detail::SharedTable* table = platform::kernel_detail::SharedTable::Instance();
    return table && table->ReclaimPidForTesting(std::atoi(argv[3])) ? 0 : 2;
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
    const std::uint32_t r =
        platform::WaitForObject(mutex, static_cast<std::uint32_t>(std::atoi(argv[3])));
    if (r == platform::kWaitTimeout) return 0;
    return r == platform::kWaitObject0 || r == platform::kWaitAbandoned0 ? 4 : 2;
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
