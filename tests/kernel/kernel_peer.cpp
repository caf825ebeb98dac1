// A second process for the cross-process tests, started with posix_spawn.
//
//   kernel_peer hold-mutex <mutex> <ready-event>     take the mutex, set ready, sleep
//   kernel_peer hold-event <event> <ready-event>     open the event, set ready, sleep
//   kernel_peer hold-write <swmr> <ready-event>      take the write lock, set ready, sleep
//   kernel_peer wait-event <event> <ready-event>     set ready, wait on the event forever
//   kernel_peer set-event <event>                    set an existing event
//   kernel_peer add-counter <counter> <delta>        increment a shared counter
//   kernel_peer post-queue <queue> <size> <count>    post records with ids 1..count
// Exit code 0 on success, 2 on a failed step, 3 on bad arguments. The
// "sleep" commands never exit on their own: the test kills them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "concurrency/zo_counter.h"
#include "concurrency/zo_message_queue_reader.h"
#include "concurrency/zo_swmr.h"
#include "platform/kernel/kernel_objects.h"

namespace {

using namespace ostrel;

[[noreturn]] void SleepForever() {
  for (;;) ::pause();
}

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
  if (command == "set-event" && argc == 3) {
    const platform::ObjectHandle event = platform::OpenNamedObject(name);
    return event && platform::SetEventObject(event) ? 0 : 2;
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
