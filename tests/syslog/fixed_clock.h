// A clock that always reads the same instant, for parser and sender tests.
#pragma once

#include <ostream>

#include "syslog/date_time.h"

namespace ostrel::syslog {

// Lets test failures print time stamps readably.
inline void PrintTo(const LocalDateTime& t, std::ostream* os) {
  *os << FormatDateTime(t) << "." << t.millisecond;
}

}  // namespace ostrel::syslog

namespace ostrel::syslog::testing {

inline LocalDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return LocalDateTime{y, mo, d, h, mi, s, ms};
}

inline LocalClock FixedClock(LocalDateTime now) {
  return [now] { return now; };
}

}  // namespace ostrel::syslog::testing
