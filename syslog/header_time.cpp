/*
 * Reads the 16-character time stamp of a syslog header, "Mmm dd hh:mm:ss ", against the current
 * local time, which supplies the missing year. DecodeHeaderTime gives a date or nothing.
 * HeaderTimeFailure runs the same checks again to choose which refusal text fits a stamp that
 * failed.
 */
#include "syslog/header_time.h"

#include <cstdint>

#include "syslog/errors.h"

namespace ostrel::syslog {
namespace {

// One day in milliseconds, the tolerance for stamps ahead of now.
constexpr std::int64_t kOneDayMs = 24LL * 60 * 60 * 1000;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Matches the first three characters without regard to case and gives 1 to 12, or 0; the caller
// has checked that s is long enough.
int MonthFromAbbreviation(std::string_view s) {
  static constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const char up[3] = {Upper(s[0]), Upper(s[1]), Upper(s[2])};
  for (int i = 0; i < 12; ++i) {
    if (std::string_view(up, 3) == kMonths[i]) return i + 1;
  }
  return 0;
}

}  // namespace

// Blanks are trimmed at both ends and one sign is allowed, so " -07" gives -7 and "+" alone gives
// nothing. At most nine digits, so the value fits an int.
std::optional<int> ParseSmallInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<LocalDateTime> DecodeHeaderTime(std::string_view s, const LocalDateTime& now) {
  if (s.size() != 16) return std::nullopt;
  const int month = MonthFromAbbreviation(s);
  // An unreadable day reads as 0 and fails the day check below; for example the " 5" of "Oct  5"
  // reads as 5.
  const int day = ParseSmallInteger(s.substr(4, 2)).value_or(0);
  const int hour = ParseSmallInteger(s.substr(7, 2)).value_or(0);
  const int minute = ParseSmallInteger(s.substr(10, 2)).value_or(0);
  const int second = ParseSmallInteger(s.substr(13, 2)).value_or(0);
  if (month == 0 || day < 1 || day > 31 || s[15] != ' ') return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }

  LocalDateTime t;
  t.year = now.year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.millisecond = 0;
  // Headers carry no year: a date well ahead of now was sent last year.
  if (ToMilliseconds(t) - ToMilliseconds(now) > kOneDayMs) --t.year;
  // The date is checked only after the year is chosen, so 29 February passes only in a leap year.
  if (!IsValidDate(t.year, t.month, t.day)) return std::nullopt;
  return t;
}

// Gives an empty string when the stamp decodes. Otherwise it gives the quoted stamp for a wrong
// length, day or ending, and one of the two encode texts for fields that are in range.
std::string HeaderTimeFailure(std::string_view s, const LocalDateTime& now) {
  if (DecodeHeaderTime(s, now)) return {};
  const std::string quoted = std::string(kIncorrectTimestamp) + "\"" + std::string(s) + "\"";
  if (s.size() != 16) return quoted;
  const int day = ParseSmallInteger(s.substr(4, 2)).value_or(0);
  if (day < 1 || day > 31 || s[15] != ' ') return quoted;
  // The fields are in range: the date is encoded first, then the time.
  const int hour = ParseSmallInteger(s.substr(7, 2)).value_or(0);
  const int minute = ParseSmallInteger(s.substr(10, 2)).value_or(0);
  const int second = ParseSmallInteger(s.substr(13, 2)).value_or(0);
  const bool time_ok =
      hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
  const int month = MonthFromAbbreviation(s);
  // "Feb 30 10:00:00 " gives the date text, while "Jan 10 25:00:00 " has a valid date and a bad
  // hour and so gives the time text.
  if (time_ok || month == 0 || !IsValidDate(now.year, month, day)) return kInvalidDateEncode;
  return kInvalidTimeEncode;
}

}  // namespace ostrel::syslog
