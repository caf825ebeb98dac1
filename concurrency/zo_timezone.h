// The pool's clock: the current time in UTC as a date-time value, and the
// monotonic time the pool measures waiting against.
//
// A date-time value counts days since 1899-12-30 00:00; the fraction is the
// time of day. CurrentUtcTime() has millisecond resolution and involves no
// time-zone arithmetic, so a change of zone or daylight-saving time leaves it
// alone.
//
// TZoClock is the seam tests use to drive time: the pool takes its clock from
// one. A clock may wake its subscribers when it jumps (a test clock does; the
// system clock never needs to, since waits are measured monotonically).
#pragma once

#include <cstdint>
#include <functional>

namespace ostrel::concurrency {

using TDateTime = double;

// Days between 1899-12-30 and 1970-01-01.
inline constexpr double kUnixEpochDateTime = 25569.0;
inline constexpr std::int64_t kMillisecondsPerDay = 86400000;

// Milliseconds since 1970-01-01 UTC as a date-time value.
TDateTime DateTimeFromUnixMilliseconds(std::int64_t unix_ms);

// The current time in UTC, to the millisecond.
TDateTime CurrentUtcTime();

class TZoClock {
 public:
  virtual ~TZoClock() = default;
  virtual TDateTime UtcNow() = 0;
  // Milliseconds on a clock that never steps back.
  virtual std::int64_t MonotonicMilliseconds() = 0;
  // `wake` is called after the clock jumps; returns a token for Unsubscribe.
  virtual std::uint64_t Subscribe(std::function<void()> wake) = 0;
  virtual void Unsubscribe(std::uint64_t token) = 0;
};

// The process's real clock: CurrentUtcTime and CLOCK_MONOTONIC.
TZoClock& SystemClock();

}  // namespace ostrel::concurrency
