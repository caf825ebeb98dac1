/*
 * Turns calendar values into TDateTime day counts and formats them as SMPP absolute and relative
 * time strings. Both formatters round to whole milliseconds, clamp negatives to zero and split the
 * value into days and time of day. The absolute form turns the days back into a calendar date by
 * removing the same epoch shift EncodeDateTime adds. It takes its zone from LocalQuarterHours
 * unless one is given.
 */
#include "smpp/smpp_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ostrel::smpp {
namespace {

constexpr long long kMsPerDay = 86400000LL;
constexpr long long kUnixEpochDays = 25569;  // 1899-12-30 to 1970-01-01

// Converts a proleptic Gregorian date to days since the Unix epoch, using 400-year eras whose
// years start in March so the leap day ends a year. CivilFromDays below is its inverse.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

// Rounds to the nearest millisecond, so 0.5 becomes 43200000.
long long ToMilliseconds(TDateTime T) { return std::llround(T * static_cast<double>(kMsPerDay)); }

}  // namespace

// Parts are not range-checked; hours, minutes and seconds simply add up, so Hour 25 lands one hour
// into the next day.
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                         int Millisecond) {
  const long long days =
      DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) +
      kUnixEpochDays;
  const long long ms = ((Hour * 60LL + Minute) * 60 + Second) * 1000 + Millisecond;
  return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
}

TDateTime EncodeSpan(int Days, int Hour, int Minute, int Second) {
  const long long ms = ((Hour * 60LL + Minute) * 60 + Second) * 1000;
  return Days + static_cast<double>(ms) / kMsPerDay;
}

// tm_gmtoff is seconds east of UTC, so its negation in minutes is the distance west, and the
// division truncates toward zero. At UTC+2, 7200 s gives -120 minutes and -8; at UTC-5, 300
// minutes gives 20.
int LocalQuarterHours() {
  const time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  const long biasMinutes = -local.tm_gmtoff / 60;
  return static_cast<int>(biasMinutes / 15);
}

std::string FormatAbsoluteTime(TDateTime T, int QuarterHours) {
  // The tenths digit truncates, the year keeps only its last two digits (kept non-negative), and
  // the zone is capped at 99 quarter hours. A fraction of 0.75 gives time 180000 with tenths 0.
  const long long total = std::max(0LL, ToMilliseconds(T));
  const long long days = total / kMsPerDay;
  long long ms = total % kMsPerDay;
  int y, mo, d;
  CivilFromDays(days - kUnixEpochDays, y, mo, d);
  const int hh = static_cast<int>(ms / 3600000);
  ms %= 3600000;
  const int mi = static_cast<int>(ms / 60000);
  ms %= 60000;
  const int ss = static_cast<int>(ms / 1000);
  const int tenths = static_cast<int>((ms % 1000) / 100);
  const int q = std::min(std::abs(QuarterHours), 99);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d%d%02d%c", ((y % 100) + 100) % 100, mo, d,
                hh, mi, ss, tenths, q, QuarterHours >= 0 ? '-' : '+');
  return buf;
}

std::string FormatAbsoluteTime(TDateTime T) { return FormatAbsoluteTime(T, LocalQuarterHours()); }

// Days beyond 31 are cut, but the time of day still comes from the remainder. 1.5 gives
// 000001120000000R and 40.25 gives 000031060000000R.
std::string FormatRelativeTime(TDateTime T) {
  const long long total = std::max(0LL, ToMilliseconds(T));
  const long long days = std::min(total / kMsPerDay, 31LL);
  long long ms = total % kMsPerDay;
  const int hh = static_cast<int>(ms / 3600000);
  ms %= 3600000;
  const int mi = static_cast<int>(ms / 60000);
  ms %= 60000;
  const int ss = static_cast<int>(ms / 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "0000%02lld%02d%02d%02d000R", days, hh, mi, ss);
  return buf;
}

}  // namespace ostrel::smpp
