/*
 * Gives the current local time and the calendar arithmetic that header parsing needs. LocalNow
 * reuses its calendar fields within one second on each thread and adds the milliseconds fresh each
 * call. DaysFromCivil and ToMilliseconds count the plain fields from 1970-01-01 with no time zone,
 * so two LocalDateTime values can be compared by their difference in milliseconds.
 */
#include "syslog/date_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace ostrel::syslog {

LocalDateTime LocalNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  // Every message asks for the time: the local calendar fields are worked
  // out once a second per thread (localtime_r takes a process-wide lock).
  thread_local std::time_t cached_secs = -1;
  thread_local LocalDateTime cached;
  if (secs != cached_secs) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    cached.year = tm.tm_year + 1900;
    cached.month = tm.tm_mon + 1;
    cached.day = tm.tm_mday;
    cached.hour = tm.tm_hour;
    cached.minute = tm.tm_min;
    cached.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second reads as :59
    cached_secs = secs;
  }
  LocalDateTime t = cached;
  // Milliseconds come from the same now as secs, so the fields stay consistent with one another.
  t.millisecond =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return t;
}

// 2024 and 2000 are leap years; 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // February 2024 ends on day 29, so (2024, 2, 29) is valid and (2023, 2, 29) is not.
  const int last = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= last;
}

// Civil-from-days inverse, after H. Hinnant's public-domain algorithm.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // Counting the year from March puts the leap day last. For 1970-01-01: y=1969, era=4, yoe=369,
  // mp=10, doy=306, doe=135080, and 4*146097+135080-719468 gives 0.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  // This subtraction makes the division round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t ToMilliseconds(const LocalDateTime& t) {
  const std::int64_t days = DaysFromCivil(t.year, t.month, t.day);
  // 1970-01-02 00:00:01 gives 86401 seconds, or 86401000 ms plus the milliseconds.
  const std::int64_t secs = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  return secs * 1000 + t.millisecond;
}

std::string FormatDateTime(const LocalDateTime& t) {
  // 64 bytes hold six formatted ints of any size.
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

}  // namespace ostrel::syslog
