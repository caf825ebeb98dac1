// The alarm text as a short message: one reading rule for 8-bit text and the
// cut to 160 GSM septets.
#include "alarms/sms_text.h"

#include <gtest/gtest.h>

#include "smpp/gsm_alphabet.h"

namespace ostrel::alarms {
namespace {

// Bytes that form valid UTF-8 are read as UTF-8; otherwise the whole string is read as
// Windows-1252. For example, "\xC3(" is not UTF-8 because '(' is no continuation byte, so 0xC3
// becomes U+00C3. A four-byte sequence becomes a surrogate pair.
TEST(SmsText, EightBitTextIsUtf8WhenValidElseWindows1252) {
  const struct {
    const char* name;
    std::string bytes;
    std::u16string wide;
  } rows[] = {
      {"ascii", "disk full", u"disk full"},
      {"utf8", "caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
      {"cp1252", "caf\xE9 \x80", u"caf\u00E9 \u20AC"},
      {"cp1252_quotes", "\x93ok\x94", u"\u201Cok\u201D"},
      {"broken_utf8_is_1252", "\xC3(", u"\u00C3("},
      {"utf8_four_bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(AlarmTextToWide(row.bytes), row.wide) << row.name;
  }
}

// Characters reached through the escape table cost two septets; a character outside the alphabet
// still counts as one.
TEST(SmsText, SeptetCountsFollowTheSubmitBuilder) {
  for (char16_t c : std::u16string(u"a@\u00E9 \u00C7")) EXPECT_EQ(GsmSeptetCount(c), 1);
  for (char16_t c : std::u16string(u"[]{}\\^~\u20AC")) EXPECT_EQ(GsmSeptetCount(c), 2);
  EXPECT_EQ(GsmSeptetCount(u'\u4E2D'), 1);  // not in the alphabet: sent as a blank
}

// Worked cases: "abcd[" costs 4 + 2 = 6 > 5, so "[" is dropped whole; "abc[" is exactly 5, so any
// later "d" is cut. A surrogate pair counts two, kept or dropped together: "ab" plus the pair
// fills 4.
TEST(SmsText, CutKeepsTheLongestWholeStartWithinTheLimit) {
  const struct {
    const char* name;
    std::u16string text;
    int max;
    std::u16string kept;
  } rows[] = {
      {"short_unchanged", u"abc", 160, u"abc"},
      {"exact_fit", std::u16string(160, u'a'), 160, std::u16string(160, u'a')},
      {"plain_cut", std::u16string(600, u'a'), 160, std::u16string(160, u'a')},
      {"escape_not_split", u"abcd[", 5, u"abcd"},
      {"escape_fits", u"abc[", 5, u"abc["},
      {"escape_then_plain", u"abc[d", 5, u"abc["},
      {"surrogate_pair_whole", u"abc\U0001F600", 4, u"abc"},
      {"surrogate_pair_fits", u"ab\U0001F600z", 4, u"ab\U0001F600"},
      {"empty", u"", 160, u""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CutToGsmSeptets(row.text, row.max), row.kept) << row.name;
  }
}

// With 0 to 3 plain letters per euro, the escape pairs land at every offset against the limit. A
// pair that would take septets 160 and 161 is dropped whole, which is why 159 is also accepted. A
// trailing 0x1B would mean a split escape.
TEST(SmsText, AnyCutTextFillsAtMost160SeptetsAndEndsOutsideAnEscape) {
  // Every phase of escapes against the limit, in long texts.
  for (int plain = 0; plain < 4; ++plain) {
    std::u16string text;
    while (text.size() < 600) {
      text += std::u16string(plain, u'x');
      text += u'\u20AC';
    }
    const std::string gsm = smpp::UnicodeToGsm(CutToGsmSeptets(text), 1);
    EXPECT_LE(gsm.size(), 160u) << plain;
    EXPECT_GE(gsm.size(), 159u) << plain;
    ASSERT_FALSE(gsm.empty());
    size_t escapes_at_end = 0;
    for (auto it = gsm.rbegin(); it != gsm.rend() && *it == '\x1B'; ++it) ++escapes_at_end;
    EXPECT_EQ(escapes_at_end, 0u) << plain;
  }
}

// Reading comes before cutting: 300 bytes of 0xE9 are not UTF-8 and give 160 one-septet é, while
// 300 valid euros give 80 two-septet €.
TEST(SmsText, SmsTextReadsThenCuts) {
  std::string long_1252(300, '\xE9');  // é in Windows-1252, one septet each
  EXPECT_EQ(SmsTextFromAlarm(long_1252), std::u16string(160, u'\u00E9'));
  std::string long_utf8;
  for (int i = 0; i < 300; ++i) long_utf8 += "\xE2\x82\xAC";  // € takes two septets
  EXPECT_EQ(SmsTextFromAlarm(long_utf8), std::u16string(80, u'\u20AC'));
}

}  // namespace
}  // namespace ostrel::alarms
