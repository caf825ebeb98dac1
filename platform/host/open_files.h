// The process's open-file limit (RLIMIT_NOFILE) and the descriptors in use.
//
// RaiseOpenFileLimit lifts the soft limit toward the hard one, up to `wanted`
// (never lowering it), and remembers the soft limit it found, once per
// process; call it at start, before threads open descriptors. A refusal
// (a system-call filter, a hard limit below the soft) leaves the limit as it
// was. CurrentOpenFileLimit reads the limits now, with that remembered value
// (the soft limit itself when nothing was raised). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::platform {

// As much as the programs could ever use: the TCP slots, the alarms'
// sockets and the files, many times over.
inline constexpr std::uint64_t kOpenFilesWanted = 65536;

struct OpenFileLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;           // RLIM_INFINITY as the largest value
  std::uint64_t soft_at_start = 0;  // before RaiseOpenFileLimit
};

OpenFileLimit RaiseOpenFileLimit(std::uint64_t wanted = kOpenFilesWanted);
OpenFileLimit CurrentOpenFileLimit();

// Descriptors the process holds now (its /proc/self/fd entries); 0 when
// that cannot be read.
std::size_t OpenDescriptorCount();

}  // namespace ostrel::platform
