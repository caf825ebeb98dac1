/*
 * Checks that DateTimeFromUnixMilliseconds turns Unix milliseconds into a TDateTime whose whole
 * part counts days and whose fraction is the time of day. It also checks that CurrentUtcTime reads
 * UTC under several TZ settings, and that the system clock's monotonic reading never goes back.
 * The TZ test brackets the pool's reading between two precise reads, then restores the environment
 * so that later tests see the original zone.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "concurrency/zo_timezone.h"

namespace ostrel::concurrency {
namespace {

TEST(UtcClock, ConvertsUnixMillisecondsToDateTime) {
  // One day is 86400000 ms, so adding 43200000 ms to an instant adds 0.5 to its expected value.
  struct Case {
    std::int64_t unix_ms;
    double expected;
  } cases[] = {
      {0, 25569.0},                                        // 1970-01-01 00:00
      {946684800000, 36526.0},                             // 2000-01-01 00:00
      {946684800000 + 43200000, 36526.5},                  // 2000-01-01 12:00
      {951782400000 + 21600000, 36585.25},                 // 2000-02-29 06:00 (leap day)
      {-86400000, 25568.0},                                // 1969-12-31 00:00
      {-1, 25568.0 + 86399999.0 / 86400000.0},             // one millisecond before 1970
      {4102444799999, 73050.0 + 86399999.0 / 86400000.0},  // 2099-12-31 23:59:59.999
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.expected, DateTimeFromUnixMilliseconds(c.unix_ms)) << c.unix_ms;
  }
}

TEST(UtcClock, SameMillisecondGivesTheSameValue) {
  // Equal inputs must give equal doubles, and one millisecond more must compare greater, so
  // millisecond resolution survives near current dates.
  EXPECT_EQ(DateTimeFromUnixMilliseconds(1700000000123),
            DateTimeFromUnixMilliseconds(1700000000123));
  EXPECT_LT(DateTimeFromUnixMilliseconds(1700000000123),
            DateTimeFromUnixMilliseconds(1700000000124));
}

// The system's UTC clock in milliseconds. time() would not do: it reads a
// coarser clock, which can still show the last second when the precise one
// has moved on.
std::int64_t UnixMillisecondsNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Nanoseconds are truncated to whole milliseconds: a tv_nsec of 999999999 adds 999.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(UtcClock, CurrentTimeIsUtcWhateverTheLocalZone) {
  const char* old = std::getenv("TZ");
  // The value is copied before setenv, because the pointer from getenv may not outlive later
  // changes to the environment.
  const std::string saved = old ? old : "";
  for (const char* zone : {"UTC0", "EST5EDT", "NZST-12NZDT", "Asia/Kolkata"}) {
    setenv("TZ", zone, 1);
    // tzset makes the C library read TZ again; without it, local-time functions may keep the
    // previous zone.
    tzset();
    const std::int64_t before = UnixMillisecondsNow();
    const TDateTime now = CurrentUtcTime();
    const std::int64_t after = UnixMillisecondsNow();
    // A reading in local time would fall hours outside this window, by the zone's offset.
    EXPECT_GE(now, DateTimeFromUnixMilliseconds(before)) << zone;
    EXPECT_LE(now, DateTimeFromUnixMilliseconds(after)) << zone;
  }
  // Puts the caller's TZ back, or removes it if it was unset.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(UtcClock, MonotonicClockNeverStepsBack) {
  std::int64_t last = SystemClock().MonotonicMilliseconds();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = SystemClock().MonotonicMilliseconds();
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
}  // namespace ostrel::concurrency
