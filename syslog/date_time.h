// A local calendar date and time, as a syslog time stamp holds it.
//
// Plain fields, no time zone. The default value is the zero time stamp,
// 30 December 1899 00:00:00.000. Helpers are pure except LocalNow().
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace ostrel::syslog {

struct LocalDateTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  auto operator<=>(const LocalDateTime&) const = default;
};

// Source of "now"; injectable so tests can fix the clock.
using LocalClock = std::function<LocalDateTime()>;

// The current local date and time, with milliseconds.
LocalDateTime LocalNow();

bool IsLeapYear(int year);
// Whether (year, month, day) names a day that exists.
bool IsValidDate(int year, int month, int day);
// Days since 1970-01-01 of a proleptic Gregorian date; a day past the end
// of its month counts on into the next month.
std::int64_t DaysFromCivil(int year, int month, int day);
// Milliseconds since 1970-01-01 00:00:00.000 of the (local) fields.
std::int64_t ToMilliseconds(const LocalDateTime& t);

// "yyyy-MM-dd HH:mm:ss".
std::string FormatDateTime(const LocalDateTime& t);

}  // namespace ostrel::syslog
