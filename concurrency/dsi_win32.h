// Small system helpers the library shares (unit DSiWin32).
//
// CloseHandleAndZero and FreeMemAndClear clear the variable and are no-ops on
// an empty one; neither changes the thread's last error. WaitForTwoHandles is
// WaitForObjects on two handles. TickDifference64 allows one wrap of the
// 32-bit tick count; TicksSince measures from a GetTickCount value.
// ProcessWindowMessages serves a hidden window of the calling thread.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel_objects.h"
#include "platform/msgwin/message.h"

namespace ostrel::concurrency {

using platform::ObjectHandle;

void CloseHandleAndZero(ObjectHandle& handle) noexcept;

std::uint32_t WaitForTwoHandles(ObjectHandle handle1, ObjectHandle handle2, bool wait_all,
                                std::uint32_t timeout_ms);

// Frees a block from std::malloc.
void FreeMemAndClear(void*& memory) noexcept;

// Window 0: nothing. wait_for_messages: retrieves the window's messages
// (waiting) and dispatches them until the quit message or a retrieval
// failure; else dispatches those already queued and returns.
void ProcessWindowMessages(platform::WindowHandle window, bool wait_for_messages);

// Milliseconds on the monotonic clock, wrapping at 2^32 like the system's.
std::uint32_t GetTickCount() noexcept;

std::int64_t TickDifference64(std::int64_t start, std::int64_t stop) noexcept;
std::int64_t TicksSince(std::int64_t start) noexcept;

}  // namespace ostrel::concurrency
