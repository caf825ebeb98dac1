/*
 * A signed counter is shared by name by storing value plus bias as the count of a semaphore. Value
 * reads the count by taking one unit without waiting and giving it back. Increment releases delta
 * units at once; Decrement takes them one wait at a time and returns the ones it took if it falls
 * short. Each change first reads Value to check its limit, so every change costs extra kernel
 * calls.
 */
#include "concurrency/zo_counter.h"

#include <stdexcept>

#include "concurrency/dsi_win32.h"
#include "concurrency/zo_format.h"
#include "concurrency/zo_security.h"

namespace ostrel::concurrency {

TZoCounter::TZoCounter(const std::string& name, std::int32_t initial_value) : name_(name) {
  // For example, initial value 0 becomes count 0x3FFFFFFF, and -0x3FFFFFFF becomes count 0;
  // anything lower, or above 0x40000000, is rejected.
  const std::int64_t count = std::int64_t{initial_value} + kZoCounterBias;
  if (count < 0 || count > kZoCounterMaxCount) {
    throw std::invalid_argument(ZoFormat("Counter initial value out of range: %s", {name_}));
  }
  semaphore_ = ZoCreateSemaphore(static_cast<std::int32_t>(count),
                                 static_cast<std::int32_t>(kZoCounterMaxCount),
                                 name.empty() ? std::string() : name + "$SEM$Counter");
  if (semaphore_ == platform::kNullHandle) platform::ThrowLastPlatformError();
}

TZoCounter::~TZoCounter() { CloseHandleAndZero(semaphore_); }

std::int32_t TZoCounter::Value() const {
  const std::uint32_t result = platform::WaitForObject(semaphore_, 0);
  // A timeout means the count is 0, which is the lowest value, -bias.
  if (result == platform::kWaitTimeout) return static_cast<std::int32_t>(-kZoCounterBias);
  if (result != platform::kWaitObject0) platform::ThrowLastPlatformError();
  std::int32_t previous = 0;
  if (!platform::ReleaseSemaphoreObject(semaphore_, 1, &previous)) {
    platform::ThrowLastPlatformError();
  }
  // The reported previous count is after the wait took its unit, hence the +1. For example, count
  // 0x40000004 drops to 0x40000003, and 0x40000003 + 1 - 0x3FFFFFFF = 5.
  return static_cast<std::int32_t>(std::int64_t{previous} + 1 - kZoCounterBias);
}

void TZoCounter::CheckDelta(std::int32_t delta) const {
  if (delta < 0) {
    throw std::invalid_argument(ZoFormat("Counter delta %d is negative: %s", {delta, name_}));
  }
}

void TZoCounter::Increment(std::int32_t delta) {
  CheckDelta(delta);
  if (delta == 0) return;
  const std::int64_t count = std::int64_t{Value()} + kZoCounterBias;
  // For example, count 0x7FFFFFFE with delta 2 is above 0x7FFFFFFD and throws before anything is
  // released.
  if (count > kZoCounterMaxCount - delta) {
    throw std::runtime_error(ZoFormat("Counter overflow: %s", {name_}));
  }
  if (!platform::ReleaseSemaphoreObject(semaphore_, delta, nullptr)) {
    // Another user can raise the count between the check and the release; the kernel then refuses
    // with too many posts, and this is reported as overflow too.
    if (platform::GetLastErrorCode() == platform::kErrorTooManyPosts) {
      throw std::runtime_error(ZoFormat("Counter overflow: %s", {name_}));
    }
    platform::ThrowLastPlatformError();
  }
}

void TZoCounter::Decrement(std::int32_t delta) {
  CheckDelta(delta);
  if (delta == 0) return;
  const std::int64_t count = std::int64_t{Value()} + kZoCounterBias;
  if (count < delta) throw std::runtime_error(ZoFormat("Counter underflow: %s", {name_}));
  // Each wait takes one unit, so the loop waits delta times.
  for (std::int32_t taken = 0; taken < delta; ++taken) {
    const std::uint32_t result = platform::WaitForObject(semaphore_, 0);
    if (result == platform::kWaitObject0) continue;
    // Another user took units meanwhile: give back ours and report.
    const std::uint32_t error = platform::GetLastErrorCode();
    if (taken > 0) platform::ReleaseSemaphoreObject(semaphore_, taken, nullptr);
    if (result == platform::kWaitTimeout) {
      throw std::runtime_error(ZoFormat("Counter underflow: %s", {name_}));
    }
    throw platform::PlatformError(error);
  }
}

}  // namespace ostrel::concurrency
