// What every service bench reads from its surroundings: a number from the
// environment, and the load average its figures are printed beside.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace ostrel::bench {

// The variable as a number; `fallback` when unset or empty.
inline long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atol(v) : fallback;
}

// The 1-minute load average (0 when unknown): above 1 the CPU figures read
// low, as busy threads rarely sleep.
inline double LoadAverage() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

}  // namespace ostrel::bench
