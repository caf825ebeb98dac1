/*
 * Checks the GSM 7-bit alphabet code: the character tables, conversion of UTF-16 text to GSM codes
 * through a chosen set of tables, single-character lookup, and packing and unpacking of septets
 * into octets. Most tests are tables of cases whose output octets are compared as spaced hex text,
 * so a failing case shows the whole run. The last test packs and unpacks the alphabet at many
 * lengths, which covers every way the final octet can be partly filled.
 */
#include "smpp/gsm_alphabet.h"

#include <gtest/gtest.h>

#include "tests/smpp/test_bytes.h"

namespace ostrel::smpp {
namespace {

using testing::Spaced;

TEST(GsmAlphabet, TablesHoldTheDefaultAndExtensionCharacters) {
  const auto& t = GsmAlphabet();
  EXPECT_EQ(t[0][0x00], u'@');
  EXPECT_EQ(t[0][0x09], u'\u00C7');
  EXPECT_EQ(t[0][0x1B], u' ');  // the escape position holds a blank
  EXPECT_EQ(t[0][0x24], u'\u00A4');
  EXPECT_EQ(t[0][0x40], u'\u00A1');
  EXPECT_EQ(t[0][0x60], u'\u00BF');
  EXPECT_EQ(t[0][0x7F], u'\u00E0');
  EXPECT_EQ(t[1][0x65], u'\u20AC');
  EXPECT_EQ(t[1][0x0A], u' ');
  EXPECT_EQ(t[1][0x40], u' ');
  for (char16_t c : t[2]) EXPECT_EQ(c, u' ');
}

// A character with no entry comes out as 0x20, and one reached through row 1 comes out as 0x1B
// followed by its row-1 index. With tables set to 0 the euro sign has no escape, so it falls back
// to 0x20.
TEST(GsmAlphabet, UnicodeToGsmTable) {
  struct Case {
    std::u16string text;
    uint8_t tables;
    std::string expected;
  } cases[] = {
      {u"Hello", 1, "48 65 6C 6C 6F"},
      {u"\u20AC", 1, "1B 65"},
      {u"[", 1, "1B 3C"},
      {u"{}\\~]^", 1, "1B 28 1B 29 1B 2F 1B 3D 1B 3E 1B 14"},
      {u"|", 1, "20"},
      {u"\f", 1, "20"},
      {u"\u00E9", 1, "05"},
      {u"\u00C7", 1, "09"},
      {u"@", 1, "00"},
      {u" ", 1, "20"},
      {u"\u03A3", 1, "18"},
      {u"\u03C3", 1, "20"},
      {u"\u20AC", 0, "20"},
      {u"\u20AC", 2, "1B 65"},
      {u"$\u00A4", 1, "02 24"},
      {u"", 1, ""},
      {u"\r\n", 7, "0D 0A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Spaced(UnicodeToGsm(c.text, c.tables)), c.expected)
        << "tables " << int(c.tables) << " case " << c.expected;
  }
}

// found starts as true so that each call is seen to clear it. A blank comes back as 0x20 but is
// not marked found, and table 9 gives 0 instead of reading outside the rows.
TEST(GsmAlphabet, LookupSearchesFromTheTopAndTreatsBlankApart) {
  bool found = true;
  EXPECT_EQ(GsmLookup(0, u' ', found), 0x20);
  EXPECT_FALSE(found);
  EXPECT_EQ(GsmLookup(1, u'A', found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(GsmLookup(0, u'A', found), 0x41);
  EXPECT_TRUE(found);
  EXPECT_EQ(GsmLookup(9, u'A', found), 0);
  EXPECT_FALSE(found);
}

// data starts as 0xEE and count as -1, so each case proves both are replaced, not extended. With
// startBit 6, 'A' (0x41) and 'B' (0x42) sit at bits 6 and 13: 0x41<<6 plus 0x42<<13 is 0x85040,
// written low octet first as 40 50 08.
TEST(GsmAlphabet, PackSeptetsTable) {
  struct Case {
    std::string text;
    int startBit;
    std::string expected;
  } cases[] = {
      {"1234567", 0, "31 D9 8C 56 B3 DD 00"},
      {"12345678", 0, "31 D9 8C 56 B3 DD 70"},
      {"A", 1, "82"},
      {"AB", 6, "40 50 08"},
      {"", 3, ""},
      {"\xC1", 0, "41"},  // only the low seven bits count
  };
  for (const auto& c : cases) {
    int count = -1;
    std::vector<uint8_t> data{0xEE};
    PackSeptets(c.text, count, c.startBit, data);
    EXPECT_EQ(Spaced(data), c.expected) << c.text;
    EXPECT_EQ(count, static_cast<int>(c.text.size()));
  }
  // The packed length is the septet count times seven, rounded up to whole octets: 49, 56 and 63
  // bits give 7, 7 and 8.
  EXPECT_EQ(PackedLength("1234567"), 7);
  EXPECT_EQ(PackedLength("12345678"), 7);
  EXPECT_EQ(PackedLength("123456789"), 8);
  EXPECT_EQ(PackedLength(""), 0);
}

TEST(GsmAlphabet, UnpackSeptetsTable) {
  using testing::Hex;
  struct Case {
    std::string data;
    int count;
    std::string expected;
  } cases[] = {
      {"31 D9 8C 56 B3 DD 70", 8, "12345678"},
      {"31", 1, ""},
      {"31 D9 8C 56 B3 DD 1A", 7, "1234567"},  // a CR filler is dropped
      {"31 D9 8C 56 B3 DD 70", 3, "123"},
      {"31 D9 8C 56 B3 DD 70", 20, "12345678"},  // never padded
  };
  for (const auto& c : cases) {
    std::string text = "old";
    UnpackSeptets(Hex(c.data), c.count, text);
    EXPECT_EQ(text, c.expected) << c.data;
  }
}

// 0x0D is swapped for 0x0E because a trailing CR can be taken as filler and dropped. Steps of 7
// starting from 2 reach every remainder modulo 8.
TEST(GsmAlphabet, PackThenUnpackGivesTheSeptetsBack) {
  std::string all;
  for (int i = 0; i < 128; ++i) all.push_back(static_cast<char>(i == 0x0D ? 0x0E : i));
  for (size_t n = 2; n <= all.size(); n += 7) {
    const std::string text = all.substr(0, n);
    int count = 0;
    std::vector<uint8_t> data;
    PackSeptets(text, count, 0, data);
    std::string back;
    UnpackSeptets(data, count, back);
    EXPECT_EQ(back, text) << n;
  }
}

}  // namespace
}  // namespace ostrel::smpp
