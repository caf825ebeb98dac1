/*
 * Checks ParseIniInteger against a table. It accepts optionally signed decimal, including leading
 * zeros, and unsigned hex with a 0x or 0X prefix. Results must fit int32: 0x80000000 is refused
 * instead of wrapping. Empty text, whitespace, doubled or lone signs, a signed or empty hex part,
 * exponents and other prefixes give nullopt.
 */
#include "platform/ini/ini_integer.h"

#include <gtest/gtest.h>

#include <optional>

namespace ostrel::platform {
namespace {

TEST(IniInteger, ParsesHexAndSignedDecimal) {
  struct Case {
    const char* text;
    std::optional<int32_t> expected;
  } cases[] = {
      {"0x1BB", 443},
      {"0X1bb", 443},
      {"443", 443},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"0x7FFFFFFF", 2147483647},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"0x80000000", std::nullopt},
      {"0x", std::nullopt},
      {"0x-1", std::nullopt},
      {"0x+1", std::nullopt},
      {"0x1G", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"--5", std::nullopt},
      {"+-5", std::nullopt},
      {"+", std::nullopt},
      {"1e3", std::nullopt},
      {"-0x10", std::nullopt},
      {"$1F", std::nullopt},
  };
  for (const Case& c : cases) {
    // The text is printed with each failure, since several cases differ only by one character.
    EXPECT_EQ(ParseIniInteger(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace ostrel::platform
