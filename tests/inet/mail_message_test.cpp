/*
 * Checks the address-list parser and the text that MailMessage::Compose builds. Each test fills in
 * a sender, recipients and body lines, composes, then searches the result for the exact header or
 * body bytes it expects. The composed text is tested for CRLF line ends throughout, a subject with
 * line breaks kept on one header line, the agent and library headers, a declared charset with
 * quoted-printable for bytes beyond ASCII, and soft breaks that keep long body lines short.
 */
#include "platform/inet/mail_message.h"

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

// Spaces around entries are trimmed, empty entries between commas are dropped, a quoted display
// name keeps its comma, and empty text gives an empty list.
TEST(MailAddressListTest, ParsesCommaSeparatedLists) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> want;  // name, address
  } cases[] = {
      {"a@x.test", {{"", "a@x.test"}}},
      {" a@x.test , b@y.test ,, ", {{"", "a@x.test"}, {"", "b@y.test"}}},
      {"Ops Team <ops@x.test>, c@z.test", {{"Ops Team", "ops@x.test"}, {"", "c@z.test"}}},
      {"\"Last, First\" <lf@x.test>", {{"Last, First", "lf@x.test"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<MailAddress> got = ParseAddressList(c.text);
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.want[i].first) << c.text;
      EXPECT_EQ(got[i].address, c.want[i].second) << c.text;
    }
  }
}

// The subject carries a CRLF followed by a Bcc line; the composed header must stay one line, with
// no Bcc header of its own.
TEST(MailMessageTest, EveryLineEndsInCrlfAndHeadersStayOnOneLine) {
  MailMessage m;
  m.from = {"", "from@x.test"};
  m.reply_to = {m.from};
  m.SetRecipients("to@x.test");
  m.subject = "Alarming Message\r\nBcc: evil@x.test";
  m.body = {"one\rtwo\nthree\r\nfour", "five"};
  std::string data = m.Compose("Agent 1");
  // Each LF must follow a CR and each CR must precede an LF, so a lone CR or LF anywhere in the
  // headers or body fails.
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\n') {
      EXPECT_TRUE(i > 0 && data[i - 1] == '\r') << "bare LF at " << i;
    }
    if (data[i] == '\r') {
      EXPECT_TRUE(i + 1 < data.size() && data[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  // CR and LF in the subject each become a space, which is why two spaces stand before "Bcc".
  EXPECT_NE(data.find("\r\nSubject: Alarming Message  Bcc: evil@x.test\r\n"), std::string::npos);
  EXPECT_EQ(data.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(data.find("\r\nX-Mailer: Agent 1\r\n"), std::string::npos);
  EXPECT_NE(data.find("\r\nX-Library: Internet Library 9.00.10\r\n"), std::string::npos);
  // CR, LF and CRLF inside a body string each end a line, and every body string is a line of its
  // own.
  EXPECT_NE(data.find("\r\n\r\none\r\ntwo\r\nthree\r\nfour\r\nfive\r\n"), std::string::npos);
  EXPECT_NE(data.find("charset=us-ascii"), std::string::npos);
  // An empty agent name leaves the X-Mailer header out.
  EXPECT_EQ(m.Compose("").find("X-Mailer"), std::string::npos);
}

TEST(MailMessageTest, NonAsciiBodyGetsACharsetAndQuotedPrintable) {
  struct Case {
    std::string body;
    std::string charset;
    std::string encoded;
  } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "charset=utf-8", "Gr=C3=BC=C3=9Fe"},
      {"\xE9t\xE9 = hot", "charset=windows-1252", "=E9t=E9 =3D hot"},
  };
  for (const Case& c : cases) {
    MailMessage m;
    m.from = {"", "f@x.test"};
    m.SetRecipients("t@x.test");
    m.body = {c.body};
    std::string data = m.Compose("");
    EXPECT_NE(data.find(c.charset), std::string::npos) << c.body;
    EXPECT_NE(data.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
    EXPECT_NE(data.find("\r\n\r\n" + c.encoded + "\r\n"), std::string::npos) << data;
  }
}

// The body starts after the first blank line; each line may be at most 76 bytes, and the lines
// joined must give back the 3000 bytes.
TEST(MailMessageTest, LongLinesAreSoftBroken) {
  MailMessage m;
  m.from = {"", "f@x.test"};
  m.SetRecipients("t@x.test");
  m.body = {std::string(3000, 'a')};
  std::string data = m.Compose("");
  size_t body = data.find("\r\n\r\n") + 4;
  size_t line_start = body;
  std::string joined;
  while (line_start < data.size()) {
    size_t eol = data.find("\r\n", line_start);
    ASSERT_NE(eol, std::string::npos);
    EXPECT_LE(eol - line_start, 76u);
    std::string line = data.substr(line_start, eol - line_start);
    // The body holds only 'a', so a trailing '=' can only be a soft break and is dropped before
    // joining.
    if (!line.empty() && line.back() == '=') line.pop_back();
    joined += line;
    line_start = eol + 2;
  }
  EXPECT_EQ(joined, std::string(3000, 'a'));
}

}  // namespace
}  // namespace ostrel::platform
