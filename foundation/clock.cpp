/*
 * Supplies the current time, which tests can pin through two atomics, and formats it as local
 * dates. FormatLocal and AppendLocalDate both go through localtime_r. LocalDateDaysBefore turns
 * the local date into a day count, subtracts, and converts back with the civil-calendar pair, so
 * long spans need no time_t arithmetic.
 */
#include "foundation/clock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace ostrel::foundation {
namespace {

// The value is stored before the flag is set, so a reader that sees the flag never gets a value
// from before the first pin.
std::atomic<bool> g_pinned{false};
std::atomic<int64_t> g_pinned_ns{0};

std::tm LocalTm(SystemTime when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Days since 1970-01-01 of a proleptic Gregorian date, in 64-bit arithmetic.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months 13 and 14 of the previous year, so a leap day falls at
  // the end of the shifted year.
  y -= m <= 2;
  // Floor division keeps negative years in the right era; an era is 400 years, or 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01: tracing 1970-01-01 gives era 4, doe
  // 135080, and 4·146097 + 135080 − 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Year of era, 0 to 399, from the day of era after taking out the leap days.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp + (mp < 10 ? 3 : -9);
  *y = yoe + era * 400 + (*m <= 2);
}

void AppendDigits(std::string& out, int value, int width) {
  char digits[8];
  // Fills from the right, so value 7 with width 2 gives "07"; digits beyond `width` are dropped.
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

SystemTime Now() {
  if (g_pinned.load()) {
    // The pinned instant is kept as nanoseconds and cast back to the clock's own duration.
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::nanoseconds(g_pinned_ns.load())));
  }
  return std::chrono::system_clock::now();
}

void PinClockForTesting(std::optional<SystemTime> when) {
  if (when) {
    g_pinned_ns.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch()).count());
  }
  g_pinned.store(when.has_value());
}

LocalStamp FormatLocal(SystemTime when) {
  std::tm tm = LocalTm(when);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  LocalStamp stamp;
  stamp.date_time = buf;
  stamp.date = stamp.date_time.substr(0, 10);
  return stamp;
}

void AppendLocalDate(std::string& out, SystemTime when) {
  const std::tm tm = LocalTm(when);
  const int year = tm.tm_year + 1900;
  // Years that do not fit four digits go through FormatLocal, whose snprintf prints their full
  // width.
  if (year < 0 || year > 9999) {
    out += FormatLocal(when).date;
    return;
  }
  AppendDigits(out, year, 4);
  out += '-';
  AppendDigits(out, tm.tm_mon + 1, 2);
  out += '-';
  AppendDigits(out, tm.tm_mday, 2);
}

std::optional<std::string> LocalDateDaysBefore(SystemTime when, int64_t days) {
  // Bounding `days` keeps the subtraction far from int64 overflow; counts beyond the bound give
  // nullopt before any arithmetic.
  constexpr int64_t kLimit = int64_t{1} << 40;  // far beyond any calendar we print
  if (days > kLimit || days < -kLimit) return std::nullopt;
  std::tm tm = LocalTm(when);
  int64_t day = DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) - days;
  int64_t y, m, d;
  CivilFromDays(day, &y, &m, &d);
  // Checked before the int casts, so snprintf always gets a year of at most four digits.
  if (y < 1 || y > 9999) return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m),
                static_cast<int>(d));
  return std::string(buf);
}

}  // namespace ostrel::foundation
