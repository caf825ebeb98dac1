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

// The slots of the process's descriptor table (FDSize in /proc/self/status);
// 0 when that cannot be read.
std::size_t DescriptorTableSize();

// Grows the descriptor table to hold `descriptors` slots (at most the soft
// open-file limit), so that opening descriptors below that never grows it.
// The kernel grows a threaded process's table by waiting out a grace period,
// tens of milliseconds in which every thread that opens a descriptor (a
// socket, an accepted connection, a file) waits too; a burst of alarms that
// crossed 256 or 512 open descriptors stalled the whole collector that way.
// The table never shrinks, so this costs a wait only when it grows: call it
// when the expected peak is known. Leaves no descriptor open; returns the
// table's size after it (0 when unknown).
std::size_t ReserveDescriptorTable(std::size_t descriptors);

}  // namespace ostrel::platform
