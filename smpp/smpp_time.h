// The two SMPP 3.4 time fields (16 characters) and the date-time value they
// are made from: days since 1899-12-30, the fraction being the time of day.
#pragma once

#include <string>

namespace ostrel::smpp {

using TDateTime = double;

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                         int Millisecond);
// A span of Days days plus a time of day, as relative times are given.
TDateTime EncodeSpan(int Days, int Hour, int Minute, int Second);

// The distance of local time from UTC in quarter hours as the system gives
// it: (UTC - local) in minutes div 15, daylight saving included; 0 when the
// zone is unknown.
int LocalQuarterHours();

// "YYMMDDhhmmsstnnp": tenths, then |QuarterHours| and '-' for 0 or more
// (west of UTC), '+' below 0 (east of UTC).
std::string FormatAbsoluteTime(TDateTime T, int QuarterHours);
// The same with the local zone.
std::string FormatAbsoluteTime(TDateTime T);

// "0000DDhhmmss000R": whole days capped at 31, then the time of day.
std::string FormatRelativeTime(TDateTime T);

}  // namespace ostrel::smpp
