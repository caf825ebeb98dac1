// Context switches (voluntary and not) of one thread of this process so far,
// from /proc: what a test reads before and after a wait to tell a sleeping
// thread from one that keeps waking.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ostrel::test {

inline long ThreadSwitches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  long n = 0;
  while (std::getline(status, line)) {
    if (line.find("ctxt_switches:") != std::string::npos)
      n += std::atol(line.c_str() + line.find(':') + 1);
  }
  return n;
}

}  // namespace ostrel::test
