/*
 * Tests the conversions between hex text, UCS-2, ISO code pages, received text and SMS user data,
 * mostly as tables of inputs and expected octets. Expected octets are written as spaced
 * hexadecimal and compared through Spaced, so a failing case prints readable octets. The Join and
 * Split tables mirror each other, so a packed header and text built by JoinUserData can be checked
 * coming back apart through SplitUserData.
 */
#include "smpp/short_message_encoding.h"

#include <gtest/gtest.h>

#include "tests/smpp/test_bytes.h"

namespace ostrel::smpp {
namespace {

using testing::Hex;
using testing::Spaced;

// The table fixes the odd inputs: a pair holding a non-hex digit ("0G", "zz") still yields one
// octet, 00, instead of stopping the parse. A lone trailing digit ("7", or the "1" of "0G1")
// yields no octet. Lower-case digits are accepted.
TEST(ShortMessageEncoding, HexToBytesTable) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"0aFF", "0A FF"}, {"0G1", "00"}, {"", ""}, {"7", ""}, {"050003010201", "05 00 03 01 02 01"},
      {"zz41", "00 41"},
  };
  // Streaming c.text names the failing row, since a loop over a table otherwise reports only the
  // line of this statement.
  for (const auto& c : cases) EXPECT_EQ(Spaced(HexToBytes(c.text)), c.expected) << c.text;
}

TEST(ShortMessageEncoding, BytesToHexIsUpperCaseWithoutSeparators) {
  EXPECT_EQ(BytesToHex(Hex("0A FF")), "0AFF");
  EXPECT_EQ(BytesToHex({}), "");
  // The round trip over 00, 7F, 80 and FF covers both ends of each half of the octet range.
  EXPECT_EQ(HexToBytes(BytesToHex(Hex("00 7F 80 FF"))), Hex("00 7F 80 FF"));
}

TEST(ShortMessageEncoding, Ucs2BothWays) {
  TByteDynArray bytes;
  // Text is written high octet first: U+20AC becomes 20 AC, and "Hi" becomes 00 48 00 69. The
  // returned value is 1 for this one-character input.
  EXPECT_EQ(TextToUCS2Bytes(u"\u20AC", bytes), 1);
  EXPECT_EQ(Spaced(bytes), "20 AC");
  EXPECT_EQ(Spaced(TextToUCS2Bytes(u"Hi")), "00 48 00 69");
  EXPECT_EQ(UCS2BytesToText(Hex("00 41 00")), u"A");  // odd octet dropped
  std::u16string text = u"x";
  // The output argument is replaced, not appended to: "x" becomes empty when the input is empty.
  UCS2BytesToText(TByteDynArray{}, text);
  EXPECT_EQ(text, u"");
}

TEST(ShortMessageEncoding, BytesAndStringsPassUnchanged) {
  std::string s;
  BytesToString(Hex("00 FF 41"), s);
  // The literal is split after \xFF because "\xFFA" would be read as one hex escape swallowing the
  // A; the length 3 keeps the leading NUL.
  EXPECT_EQ(s, std::string("\0\xFF"
                           "A",
                           3));
  TByteDynArray b;
  StringToBytes(s, b);
  EXPECT_EQ(b, Hex("00 FF 41"));
}

// Row 1 traced: the 6-octet header is 48 bits, which takes 7 septets (49 bits), so 1 fill bit is
// needed. H (0x48) shifted past the fill bit gives 0x90, then i gives 0x69, and the count is 7+2 =
// 9. Unpacked, the count is the octet total, 8. With a 7-octet header (56 bits = 8 septets) no
// fill is needed, so 0x41 follows directly, giving 9.
TEST(ShortMessageEncoding, JoinUserDataTable) {
  struct Case {
    std::string header, text;
    bool packed;
    std::string expected;
    int septets;
  } cases[] = {
      {"05 00 03 01 02 01", "48 69", true, "05 00 03 01 02 01 90 69", 9},
      {"05 00 03 01 02 01", "48 69", false, "05 00 03 01 02 01 48 69", 8},
      {"", "48 69", true, "C8 34", 2},
      {"06 08 04 00 01 02 01", "41", true, "06 08 04 00 01 02 01 41", 9},  // 7 octets: no fill
      {"", "", false, "", 0},
  };
  for (const auto& c : cases) {
    // Seeded with -1 so a call that never writes the count fails every row, including the one that
    // expects 0.
    int septets = -1;
    TByteDynArray ud;
    JoinUserData(Hex(c.header), Hex(c.text), c.packed, septets, ud);
    EXPECT_EQ(Spaced(ud), c.expected) << c.header << " / " << c.text;
    EXPECT_EQ(septets, c.septets) << c.header << " / " << c.text;
  }
}

TEST(ShortMessageEncoding, SplitUserDataTable) {
  struct Case {
    std::string userData;
    bool packed, hasHeader;
    int septets;
    std::string header, text;
  } cases[] = {
      {"05 00 03 01 02 01 48 69", false, true, 0, "05 00 03 01 02 01", "48 69"},
      {"05 00 03 01 02 01 48 69", false, false, 0, "", "05 00 03 01 02 01 48 69"},
      {"05 00 03 01 02 01 90 69", true, true, 9, "05 00 03 01 02 01", "48 69"},
      // A header length octet larger than the data stays inside the data.
      {"F0 01 02", false, true, 0, "F0 01 02", ""},
      {"FF", true, true, 0, "FF", ""},
      {"05 00 03", true, true, 0, "05 00 03", ""},
  };
  for (const auto& c : cases) {
    // Pre-filled with EE so each row shows the outputs are replaced. A header length octet that
    // runs past the data (F0, FF, or 05 with two octets after it) leaves the whole input as header
    // and the text empty.
    TByteDynArray header{0xEE}, text{0xEE};
    SplitUserData(Hex(c.userData), c.packed, c.hasHeader, c.septets, header, text);
    EXPECT_EQ(Spaced(header), c.header) << c.userData;
    EXPECT_EQ(Spaced(text), c.text) << c.userData;
  }
  TByteDynArray header{1}, text{2};
  // Empty user data is the one case where both outputs keep their previous contents.
  SplitUserData({}, false, true, 0, header, text);
  EXPECT_EQ(header, TByteDynArray{1});
  EXPECT_EQ(text, TByteDynArray{2});
}

TEST(ShortMessageEncoding, IsoCodePagesAndReceivedText) {
  // A character missing from the chosen page becomes 3F, as the euro sign does in ISO 8859-1.
  // Asking for the UCS-2 encoding here gives no octets at all.
  EXPECT_EQ(Spaced(TextToIsoBytes(u"A\u00E9\u20AC", etISO88591)), "41 E9 3F");
  EXPECT_EQ(Spaced(TextToIsoBytes(u"\u0410\u044F\u2116", etISO88595)), "B0 EF F0");
  EXPECT_EQ(Spaced(TextToIsoBytes(u"\u05D0\u05EA\u00D7", etISO88598)), "E0 FA AA");
  EXPECT_TRUE(TextToIsoBytes(u"A", etUCS2Text).empty());
  // UTF-8 when valid, otherwise Windows-1252.
  EXPECT_EQ(DecodeReceivedText(Hex("48 C3 A9")), u"H\u00E9");
  // 48 E9 80 is not valid UTF-8, so every octet is read as Windows-1252, where 80 gives the euro
  // sign.
  EXPECT_EQ(DecodeReceivedText(Hex("48 E9 80")), u"H\u00E9\u20AC");
  // A four-octet UTF-8 sequence decodes to one character outside the 16-bit range, held as a
  // surrogate pair in the u16string.
  EXPECT_EQ(DecodeReceivedText(Hex("F0 9F 98 80")), u"\U0001F600");
  // A truncated UTF-8 lead octet alone makes the input invalid, so it falls back to Windows-1252
  // as U+00C3.
  EXPECT_EQ(DecodeReceivedText(Hex("C3")), u"\u00C3");
}

}  // namespace
}  // namespace ostrel::smpp
