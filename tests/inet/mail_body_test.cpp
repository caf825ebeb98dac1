// The mail body encoder: what goes out as it is, what is quoted-printable,
// which charset is declared; and Python's e-mail parser reads every body
// back to the original bytes.
#include "platform/inet/mail_body.h"

#include <gtest/gtest.h>

#include "platform/inet/mail_message.h"
#include "tests/inet/mail_reader.h"

namespace ostrel::platform {
namespace {

using namespace std::string_literals;

struct Case {
  std::string body;
  std::string charset;
  std::string encoding;
  std::string text;
};

const Case kCases[] = {
    // Plain bodies go out byte for byte.
    {"10.0.0.1 Kernel Emergency disk full", "us-ascii", "7bit",
     "10.0.0.1 Kernel Emergency disk full\r\n"},
    {"x = y\tz ~ end ", "us-ascii", "7bit", "x = y\tz ~ end \r\n"},
    {"a\nb\r\nc\rd", "us-ascii", "7bit", "a\r\nb\r\nc\r\nd\r\n"},
    {std::string(998, 'a'), "us-ascii", "7bit", std::string(998, 'a') + "\r\n"},
    {"", "us-ascii", "7bit", "\r\n"},
    // Bytes 7bit forbids, and control bytes.
    {"disk\0full"s, "us-ascii", "quoted-printable", "disk=00full\r\n"},
    {"bell\x07 esc\x1b del\x7f", "us-ascii", "quoted-printable", "bell=07 esc=1B del=7F\r\n"},
    {"\0"s, "us-ascii", "quoted-printable", "=00\r\n"},
    {"nul\0 and = sign "s, "us-ascii", "quoted-printable", "nul=00 and =3D sign=20\r\n"},
    // Text beyond ASCII.
    {"Gr\xC3\xBC\xC3\x9F"
     "e\0"s,
     "utf-8", "quoted-printable", "Gr=C3=BC=C3=9Fe=00\r\n"},
    {"\xE9t\xE9 = hot", "windows-1252", "quoted-printable", "=E9t=E9 =3D hot\r\n"},
    {"\xC3\xA9\xFF", "windows-1252", "quoted-printable", "=C3=A9=FF\r\n"},
};

TEST(MailBodyTest, PlainTextStaysAsItIsEverythingElseIsDeclaredAndEncoded) {
  for (const Case& c : kCases) {
    const MailBody b = EncodeMailBody({c.body});
    EXPECT_EQ(b.charset, c.charset) << c.body;
    EXPECT_EQ(b.transfer_encoding, c.encoding) << c.body;
    EXPECT_EQ(b.text, c.text) << c.body;
    EXPECT_EQ(b.text.find('\0'), std::string::npos) << c.body;
  }
  // A line over 998 bytes cannot be 7bit.
  const MailBody longer = EncodeMailBody({std::string(999, 'a')});
  EXPECT_EQ(longer.transfer_encoding, "quoted-printable");
  EXPECT_EQ(longer.charset, "us-ascii");
}

TEST(MailBodyTest, PythonsMailParserReadsEachBodyBackToItsBytes) {
  for (const Case& c : kCases) {
    MailMessage m;
    m.from = {"", "f@x.test"};
    m.SetRecipients("t@x.test");
    m.body = {c.body};
    EXPECT_EQ(testing::ParsedMailBody(m.Compose("")), testing::LinesAsParsed(c.body)) << c.body;
  }
}

}  // namespace
}  // namespace ostrel::platform
