/*
 * Tests DecodeHeaderTime and ParseSmallInteger. DecodeHeaderTime turns a header of exactly 16
 * characters, "Mmm dd hh:mm:ss ", and the current time into a full date, or nothing when the
 * header is rejected. The year is not in the header, so it is taken from now: it is the previous
 * year when the date would lie more than one day ahead. ParseSmallInteger reads a number field
 * that may carry blanks and a sign.
 */
#include "syslog/header_time.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fixed_clock.h"

namespace ostrel::syslog {
namespace {

using testing::At;

// One table row. The header text is decoded against `now`, and `expected` is nullopt when the
// header must be refused.
struct Case {
  const char* header;
  LocalDateTime now;
  std::optional<LocalDateTime> expected;
};

// dec10 carries 456 milliseconds, yet every accepted result has 0. The decoded value therefore
// takes only its year from now.
TEST(DecodeHeaderTime, Table) {
  const LocalDateTime dec10 = At(2026, 12, 10, 10, 20, 30, 456);
  // Only the month, day and time fields are read, not the separators. An hour that does not parse
  // reads 0, while a day that does not parse ("xx") is refused. The day is checked against the
  // month and the chosen year, so Feb 29 passes in 2024 and fails in 2026.
  const Case cases[] = {
      // Accepted forms.
      {"Oct  5 12:00:00 ", dec10, At(2026, 10, 5, 12, 0, 0)},
      {"Oct 05 12:00:00 ", dec10, At(2026, 10, 5, 12, 0, 0)},
      {"oct  5 12:00:00 ", dec10, At(2026, 10, 5, 12, 0, 0)},
      {"jAN 31 23:59:59 ", dec10, At(2026, 1, 31, 23, 59, 59)},
      {"Dec 11 10:20:30 ", dec10, At(2026, 12, 11, 10, 20, 30)},  // one day ahead: this year
      {"Oct  5 12x00y00 ", dec10, At(2026, 10, 5, 12, 0, 0)},     // separators not examined
      {"Oct  5 ab:00:00 ", dec10, At(2026, 10, 5, 0, 0, 0)},      // not a number reads 0
      {"Oct  5 00:00:00 ", dec10, At(2026, 10, 5, 0, 0, 0)},
      {"Feb 29 08:00:00 ", At(2024, 6, 1), At(2024, 2, 29, 8, 0, 0)},
      // Rejected.
      {"Oct  5 12:00:00", dec10, std::nullopt},    // 15 characters
      {"Oct  5 12:00:00 x", dec10, std::nullopt},  // 17 characters
      {"", dec10, std::nullopt},
      {"Okt  5 12:00:00 ", dec10, std::nullopt},
      {"Oct  0 12:00:00 ", dec10, std::nullopt},
      {"Oct 32 12:00:00 ", dec10, std::nullopt},
      {"Oct xx 12:00:00 ", dec10, std::nullopt},
      {"Feb 30 12:00:00 ", dec10, std::nullopt},
      {"Feb 29 12:00:00 ", dec10, std::nullopt},  // 2026 is a common year
      {"Apr 31 12:00:00 ", dec10, std::nullopt},
      {"Oct  5 24:00:00 ", dec10, std::nullopt},
      {"Oct  5 12:60:00 ", dec10, std::nullopt},
      {"Oct  5 12:00:60 ", dec10, std::nullopt},
      {"Oct  5 -1:00:00 ", dec10, std::nullopt},
      {"Oct  5 12:-5:00 ", dec10, std::nullopt},
      {"Oct  5 12:00:-1 ", dec10, std::nullopt},
      {"Oct  5 12:00:00x", dec10, std::nullopt},  // 16th character not a blank
      {"Oct -5 12:00:00 ", dec10, std::nullopt},
  };
  // The header is printed in quotes so that a trailing blank is visible in a failure.
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeHeaderTime(c.header, c.now), c.expected) << '"' << c.header << '"';
  }
}

// With now at 2027-01-01 00:00:10, "Jan  2 00:00:10" is exactly one day ahead and stays in 2027.
// One second later it falls back to 2026. Feb 29 is then checked against the year that was chosen:
// from 2025 it is 2024, a leap year, and from 2027 it is 2026, which has no such day.
TEST(DecodeHeaderTime, DateMoreThanOneDayAheadIsLastYear) {
  const Case cases[] = {
      {"Dec 31 23:59:59 ", At(2027, 1, 1, 0, 0, 10), At(2026, 12, 31, 23, 59, 59)},
      {"Dec 31 23:59:59 ", At(2027, 1, 1, 12), At(2026, 12, 31, 23, 59, 59)},
      {"Jan  2 00:00:10 ", At(2027, 1, 1, 0, 0, 10), At(2027, 1, 2, 0, 0, 10)},  // exactly 1 day
      {"Jan  2 00:00:11 ", At(2027, 1, 1, 0, 0, 10), At(2026, 1, 2, 0, 0, 11)},
      {"Mar  1 00:00:00 ", At(2027, 1, 1), At(2026, 3, 1)},
      // Last year was a leap year: 29 February belongs to it.
      {"Feb 29 06:00:00 ", At(2025, 1, 1), At(2024, 2, 29, 6, 0, 0)},
      // Last year was not: no such day.
      {"Feb 29 06:00:00 ", At(2027, 1, 1), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeHeaderTime(c.header, c.now), c.expected)
        << '"' << c.header << "\" at " << FormatDateTime(c.now);
  }
}

// Leading zeros, a sign and a blank on either side are accepted. A field that is all blanks, a
// lone sign, a trailing non-digit or a blank between digits gives nullopt.
TEST(ParseSmallInteger, Table) {
  EXPECT_EQ(ParseSmallInteger(" 5"), 5);
  EXPECT_EQ(ParseSmallInteger("05"), 5);
  EXPECT_EQ(ParseSmallInteger("5 "), 5);
  EXPECT_EQ(ParseSmallInteger("-1"), -1);
  EXPECT_EQ(ParseSmallInteger("+7"), 7);
  EXPECT_EQ(ParseSmallInteger("  "), std::nullopt);
  EXPECT_EQ(ParseSmallInteger("-"), std::nullopt);
  EXPECT_EQ(ParseSmallInteger("1a"), std::nullopt);
  EXPECT_EQ(ParseSmallInteger("1 2"), std::nullopt);
}

}  // namespace
}  // namespace ostrel::syslog
