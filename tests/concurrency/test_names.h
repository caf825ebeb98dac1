// Unique object names per test so cases never share kernel objects.
#pragma once

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

namespace ostrel::concurrency::testing {

// Tests use their own kernel-object table, set before the first named
// object is made.
inline const int kNamespaceSet = ::setenv("OSTREL_KERNEL_NAMESPACE", "ostrel-tests", 0);

inline std::string UniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  return "test/" + std::to_string(::getpid()) + "/" + stem + "/" + std::to_string(counter++);
}

// Runs `call` on a thread of its own and returns its result. Kernel mutexes
// are recursive per thread, so contention must come from another thread.
template <typename F>
auto OnOtherThread(F&& call) {
  decltype(call()) result{};
  std::thread([&] { result = call(); }).join();
  return result;
}

}  // namespace ostrel::concurrency::testing
