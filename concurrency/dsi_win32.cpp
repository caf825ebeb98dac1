/*
 * DSiWin32 helpers are built on the platform layer: releasing a handle or a malloc block and
 * clearing the variable, waiting on two handles, pumping a window's messages, and a 32-bit
 * millisecond tick with differences that survive one wrap.
 */
#include "concurrency/dsi_win32.h"

#include <chrono>
#include <cstdlib>

#include "platform/msgwin/msgwin.h"

namespace ostrel::concurrency {

void CloseHandleAndZero(ObjectHandle& handle) noexcept {
  if (handle == platform::kNullHandle) return;
  // Closing can change the thread's last error; the keeper restores it when the function returns.
  platform::LastErrorKeeper keep;
  platform::CloseObject(handle);
  handle = platform::kNullHandle;
}

std::uint32_t WaitForTwoHandles(ObjectHandle handle1, ObjectHandle handle2, bool wait_all,
                                std::uint32_t timeout_ms) {
  const ObjectHandle handles[] = {handle1, handle2};
  return platform::WaitForObjects(handles, wait_all, timeout_ms);
}

void FreeMemAndClear(void*& memory) noexcept {
  if (memory == nullptr) return;
  // The variable is cleared before the free, so it never holds a freed pointer.
  void* block = memory;
  memory = nullptr;
  std::free(block);
}

void ProcessWindowMessages(platform::WindowHandle window, bool wait_for_messages) {
  if (window == platform::kNoWindow) return;
  platform::WindowMessage message;
  if (wait_for_messages) {
    while (platform::GetWindowMessage(message, window) > 0) {
      platform::DispatchWindowMessage(message);
      // The message is reset before each retrieval, so nothing from the previous one carries over.
      message = platform::WindowMessage();
    }
    return;
  }
  while (platform::PeekWindowMessage(message, window)) {
    platform::DispatchWindowMessage(message);
    message = platform::WindowMessage();
  }
}

std::uint32_t GetTickCount() noexcept {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  // The cast truncates the millisecond count, so the tick wraps to 0 after 2^32 ms.
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

std::int64_t TickDifference64(std::int64_t start, std::int64_t stop) noexcept {
  // A stop below start counts as one wrap. For example, start 4294967040 and stop 256 give 256 +
  // 4294967296 - 4294967040 = 512.
  if (stop < start) return stop + (std::int64_t{1} << 32) - start;
  return stop - start;
}

std::int64_t TicksSince(std::int64_t start) noexcept {
  return TickDifference64(start, static_cast<std::int64_t>(GetTickCount()));
}

}  // namespace ostrel::concurrency
