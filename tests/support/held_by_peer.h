// A named object held by another process that never lets go, for tests of
// waits that must end on their own.
//
// Including this puts the whole test program on a kernel-object table of its
// own (set before the first named object is made, removed with its mapping
// files when the program ends), shared only with the peers it starts.
// HeldByPeer starts tests/kernel's kernel_peer to take a mutex ("hold-mutex")
// or a write lock ("hold-write") and sleep; it is killed by its destructor or
// Kill(). EndsWithin runs a call on a thread of its own and reports whether
// it ended within the watchdog; when it does not, `unstick` is run (killing
// the peer abandons what it held) so the test fails instead of hanging.
#pragma once

#include <glob.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/scoped_handle.h"

extern char** environ;

namespace ostrel::testing_support {

// Far above every bound the waits under test have (10 s).
inline constexpr std::chrono::seconds kHeldWatchdog{60};

class PrivateKernelTable {
 public:
  PrivateKernelTable() {
    ::setenv("OSTREL_KERNEL_NAMESPACE", ("ostrel-tests-held-" + std::to_string(::getpid())).c_str(),
             1);
  }
  ~PrivateKernelTable() {
    // Runs after the table was let go at exit (registered after this object).
    const std::string table = platform::SharedTablePath();
    ::unlink(table.c_str());
    glob_t found{};
    if (::glob((table + "-m*").c_str(), 0, nullptr, &found) == 0) {
      for (std::size_t i = 0; i < found.gl_pathc; ++i) ::unlink(found.gl_pathv[i]);
    }
    ::globfree(&found);
  }
  PrivateKernelTable(const PrivateKernelTable&) = delete;
  PrivateKernelTable& operator=(const PrivateKernelTable&) = delete;
};

inline const PrivateKernelTable kPrivateKernelTable;

inline std::string HeldName(const std::string& stem) {
  static std::atomic<int> counter{0};
  return "held/" + std::to_string(::getpid()) + "/" + stem + "/" + std::to_string(counter++);
}

class HeldByPeer {
 public:
  HeldByPeer(const std::string& command, const std::string& name)
      : ready_name_(HeldName("ready")),
        ready_(platform::CreateEventObject(true, false, ready_name_)) {
    const char* binary_dir = std::getenv("OSTREL_TEST_BINARY_DIR");
    std::vector<std::string> args = {
        std::string(binary_dir ? binary_dir : ".") + "/tests/kernel/kernel_peer", command, name,
        ready_name_};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~HeldByPeer() { Kill(); }
  HeldByPeer(const HeldByPeer&) = delete;
  HeldByPeer& operator=(const HeldByPeer&) = delete;

  // The peer holds the object (false when it never came to hold it).
  bool Held() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kHeldWatchdog).count();
    return pid_ > 0 && platform::WaitForObject(ready_.Get(), static_cast<std::uint32_t>(ms)) ==
                           platform::kWaitObject0;
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  std::string ready_name_;
  platform::ScopedHandle ready_;
  pid_t pid_ = 0;
};

struct Ending {
  bool in_time = false;  // ended within the watchdog
  std::string outcome;   // what the call returned
};

inline Ending EndsWithin(const std::function<std::string()>& call,
                         const std::function<void()>& unstick) {
  auto running = std::async(std::launch::async, call);
  Ending ending;
  ending.in_time = running.wait_for(kHeldWatchdog) == std::future_status::ready;
  if (!ending.in_time) unstick();
  ending.outcome = running.get();
  return ending;
}

}  // namespace ostrel::testing_support
