// Identity of the calling thread for mutex ownership, and the hook that
// abandons the mutexes a thread still owns when it ends.
#pragma once

#include <cstdint>

namespace ostrel::platform::kernel_detail {

// A process-unique, never reused id of the calling thread (never 0).
std::uint64_t CurrentThreadToken() noexcept;

// Marks the calling thread as a possible mutex owner: when it ends, the
// object table is asked to abandon whatever it still owns.
void NoteMayOwnMutex() noexcept;

}  // namespace ostrel::platform::kernel_detail
