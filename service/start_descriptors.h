// Whether the open-file limit is why the collector's start step failed.
//
// The start step (TOstrel::TimerInitTimer) makes the alarm pool and opens
// the receivers; all it holds at once is kStartDescriptors. When the step
// fails with fewer than that left within the soft limit, no later tick can
// succeed (nothing else of the process holds descriptors yet), so the
// failure is the limit's: StartShortageText says so with the limit and the
// count open. A system-wide shortage, far below the process's own limit, is
// not: it may pass.
#pragma once

#include <cstddef>
#include <string>

#include "platform/host/open_files.h"

namespace ostrel::service {

// The pool's two shared-memory objects, a UDP socket and its wake
// descriptor, a TCP socket.
inline constexpr std::size_t kStartDescriptors = 5;

// Descriptors open now; the soft limit when none is left to count them with.
std::size_t DescriptorsOpen(const platform::OpenFileLimit& limit);

// True when the soft limit leaves fewer than kStartDescriptors beyond
// `open`; false when the limit is unknown.
bool StartShortOfDescriptors(const platform::OpenFileLimit& limit, std::size_t open);

// "Open file limit 7 (hard limit 7): 7 descriptors open, no descriptor left
// within the open file limit for the start; the service ends." (the limit
// as the start's limit line says it, service/tcp_budget.h; one lowered
// from outside since the start is not said to be raised).
std::string StartShortageText(const platform::OpenFileLimit& limit, std::size_t open);

}  // namespace ostrel::service
