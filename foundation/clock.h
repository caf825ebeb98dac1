// The clock the log writers and house-keeping read, and the fixed local
// date and time patterns they write. Tests may pin the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::foundation {

using SystemTime = std::chrono::system_clock::time_point;

// Now, or the pinned time. Thread-safe.
SystemTime Now();
// Pins Now() to `when`; nullopt releases it.
void PinClockForTesting(std::optional<SystemTime> when);

// One reading, formatted as local "yyyy-MM-dd" and "yyyy-MM-dd HH:mm:ss".
struct LocalStamp {
  std::string date;
  std::string date_time;
};
LocalStamp FormatLocal(SystemTime when);
// Appends the local "yyyy-MM-dd" of `when` to `out`, as FormatLocal gives it
// but without its formatting cost (one call per received message).
void AppendLocalDate(std::string& out, SystemTime when);

// The local date `days` before that of `when` as "yyyy-MM-dd"; nullopt when
// it falls outside the years 1 to 9999, so no day count can overflow.
std::optional<std::string> LocalDateDaysBefore(SystemTime when, int64_t days);

}  // namespace ostrel::foundation
