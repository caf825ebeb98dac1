// TZoCounter: a signed counter shared by name, kept in a semaphore.
//
// The value v is the semaphore count v + 0x3FFFFFFF (maximum 0x7FFFFFFF), so
// it ranges from -1,073,741,823 to +1,073,741,824. A second counter of the
// same name keeps the shared value and ignores its initial value. Increment
// and Decrement check their limits in 64 bits and throw std::runtime_error
// "Counter overflow: %s" / "Counter underflow: %s" (nothing changed); a delta
// of 0 does nothing; a negative delta throws std::invalid_argument. The check
// and the change are separate steps: exact only while users do not race at
// the limits. A failed wait or release throws platform::PlatformError.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/kernel_objects.h"

namespace ostrel::concurrency {

inline constexpr std::int64_t kZoCounterBias = 0x3FFFFFFF;
inline constexpr std::int64_t kZoCounterMaxCount = 0x7FFFFFFF;

class TZoCounter {
 public:
  // Semaphore name: name + "$SEM$Counter" (an empty name: unnamed).
  TZoCounter(const std::string& name, std::int32_t initial_value);
  ~TZoCounter();
  TZoCounter(const TZoCounter&) = delete;
  TZoCounter& operator=(const TZoCounter&) = delete;

  std::int32_t Value() const;
  void Increment(std::int32_t delta);
  void Decrement(std::int32_t delta);
  const std::string& Name() const { return name_; }

 private:
  void CheckDelta(std::int32_t delta) const;

  platform::ObjectHandle semaphore_ = platform::kNullHandle;
  std::string name_;
};

}  // namespace ostrel::concurrency
