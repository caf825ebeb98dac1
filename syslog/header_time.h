// The RFC 3164 header time stamp: "Mmm dd hh:mm:ss " (16 characters).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "syslog/date_time.h"

namespace ostrel::syslog {

// Decodes a 16-character header: month abbreviation in any letter case,
// blank, day (a single digit may be led by a blank), blank, hh:mm:ss,
// blank. Characters 4, 7, 10 and 13 are not examined. The year is that of
// `now`, or the year before when the result would lie more than one day
// ahead of `now` (a "Dec 31" header received on 1 January). Returns
// nothing when the text is not 16 characters, the month is unknown, the
// day does not exist in that year, a time field is out of range (negative
// included) or the last character is not a blank. A time field that is
// not a number reads as 0.
std::optional<LocalDateTime> DecodeHeaderTime(std::string_view header, const LocalDateTime& now);

// Why DecodeHeaderTime refuses `header`, empty when it does not: "Invalid
// syslog message: incorrect timestamp "<header>"" for the length, the day or
// the last character, else the date or time conversion's own error.
std::string HeaderTimeFailure(std::string_view header, const LocalDateTime& now);

// Parses a short field as the parser reads numbers: blanks trimmed at both
// ends, an optional sign, decimal digits. Nothing when it is not a number.
std::optional<int> ParseSmallInteger(std::string_view text);

}  // namespace ostrel::syslog
