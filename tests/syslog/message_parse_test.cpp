/*
 * Tests how TIdSysLogMessage parses raw syslog text, through LoadFromDatagram (with a peer
 * address) and SetRawMessage, against a fixed clock. A valid text yields PRI, the decoded header
 * time, the host and the message part. A broken PRI or header falls back to PRI 13, the clock's
 * now and the peer address as host, with the unparsed rest as the text. ExpectParsed checks every
 * field of one row. The remaining tests cover the kept error texts, the year rollover, the
 * message-part split, the non-ASCII masking, the 1024-byte datagram cap and the reuse of one
 * object.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fixed_clock.h"
#include "syslog/message.h"

namespace ostrel::syslog {
namespace {

using testing::At;
using testing::FixedClock;

// The 456 milliseconds mark a fallback stamp, because a decoded header always has 0.
const LocalDateTime kNow = At(2026, 12, 10, 10, 20, 30, 456);
const char* const kPeer = "192.0.2.7";

// One table row. An empty `stamp` means the clock's now is expected, and `host` may be kPeer when
// the header falls back.
struct Case {
  std::string raw;
  int pri;
  std::optional<LocalDateTime> stamp;  // nothing: falls back to now
  std::string host;                    // expected Hostname
  std::string text;                    // expected Msg.Text
};

// Facility and severity must agree with pri / 8 and pri % 8. For example, 67 gives 8 (UUCP) and 3
// (error). Each row must also keep RawMessage intact, so rows stay under the 1024-byte datagram
// cap.
void ExpectParsed(const Case& c) {
  TIdSysLogMessage m(FixedClock(kNow));
  m.LoadFromDatagram(c.raw, kPeer);
  SCOPED_TRACE("raw: \"" + c.raw + "\"");
  EXPECT_EQ(m.Pri(), c.pri);
  EXPECT_EQ(FacilityToCode(m.Facility()), c.pri / 8);
  EXPECT_EQ(SeverityToCode(m.Severity()), c.pri % 8);
  EXPECT_EQ(FormatDateTime(m.TimeStamp()), FormatDateTime(c.stamp.value_or(kNow)));
  EXPECT_EQ(m.TimeStamp().millisecond, c.stamp ? 0 : kNow.millisecond);
  EXPECT_EQ(m.Hostname(), c.host);
  EXPECT_EQ(m.Msg().Text(), c.text);
  EXPECT_EQ(m.BodyText(), c.text);
  EXPECT_EQ(m.RawMessage(), c.raw);
  EXPECT_EQ(m.PeerAddress(), kPeer);
}

// A step that falls back keeps the text it would raise, made on demand; the
// next parse forgets it.
TEST(SysLogParser, RefusedStepsKeepTheTextsTheyRaise) {
  // The timestamp error quotes at most 16 characters from where the header was looked for. After a
  // broken PRI that is the first character, as in "<12345>Oct  5 12", and otherwise it is the
  // character after '>'. A day of 32 fails the format, while Feb 30 or an unknown month fails date
  // encoding, and hour 24 fails time encoding.
  const std::string pri_section = "Invalid syslog message: incorrect PRI section";
  const std::string pri_number = "Invalid syslog message: incorrect PRI number ";
  const std::string timestamp = "Invalid syslog message: incorrect timestamp ";
  const struct {
    std::string raw, pri_error, timestamp_error;
  } cases[] = {
      {"<13>Oct  5 12:00:00 h t", "", ""},
      {"no pri", pri_section, timestamp + "\"no pri\""},
      {"<12345>Oct  5 12:00:00 h t", pri_section, timestamp + "\"<12345>Oct  5 12\""},
      {"<1a>Oct  5 12:00:00 h t", pri_number + "\"1\"", timestamp + "\"<1a>Oct  5 12:00\""},
      {"<13", pri_number + "\"13\"", timestamp + "\"<13\""},
      {"<>Oct  5 12:00:00 h t", pri_number + "\"-1\"", timestamp + "\"<>Oct  5 12:00:0\""},
      {"<0192>Oct  5 12:00:00 h t", pri_number + "\"192\"", timestamp + "\"<0192>Oct  5 12:\""},
      {"<13>Oct 32 12:00:00 h t", "", timestamp + "\"Oct 32 12:00:00 \""},
      {"<13>Oct  5 12:00:00xh t", "", timestamp + "\"Oct  5 12:00:00x\""},
      {"<13>Feb 30 12:00:00 h t", "", "Invalid argument to date encode"},
      {"<13>Xyz  5 12:00:00 h t", "", "Invalid argument to date encode"},
      {"<13>Oct  5 24:00:00 h t", "", "Invalid argument to time encode"},
  };
  // One object is reused for every row. An empty expected text therefore also shows that the
  // previous parse's error was dropped.
  TIdSysLogMessage m(FixedClock(kNow));
  for (const auto& c : cases) {
    m.SetRawMessage(c.raw);
    EXPECT_EQ(m.PriError(), c.pri_error) << c.raw;
    EXPECT_EQ(m.TimestampError(), c.timestamp_error) << c.raw;
  }
}

// Leading zeros are read within four characters between the brackets ("<0034>"). Five, as in
// "<00013>", fall back, as do a number above 191, a sign, an empty PRI and a missing '>'.
TEST(SysLogParser, Priorities) {
  const auto oct5 = At(2026, 10, 5, 12, 0, 0);
  const Case cases[] = {
      {"<13>Oct  5 12:00:00 h t", 13, oct5, "h", "t"},
      {"<0>Oct  5 12:00:00 h t", 0, oct5, "h", "t"},
      {"<67>Oct  5 12:00:00 h t", 67, oct5, "h", "t"},
      {"<72>Oct  5 12:00:00 h t", 72, oct5, "h", "t"},
      {"<191>Oct  5 12:00:00 h t", 191, oct5, "h", "t"},
      {"<013>Oct  5 12:00:00 h t", 13, oct5, "h", "t"},
      {"<0034>Oct  5 12:00:00 h t", 34, oct5, "h", "t"},
      // Broken PRI: 13, and the whole text, PRI included, is the message part.
      {"<>Oct  5 12:00:00 h t", 13, std::nullopt, kPeer, "<>Oct  5 12:00:00 h t"},
      {"<1a>Oct  5 12:00:00 h t", 13, std::nullopt, kPeer, "<1a>Oct  5 12:00:00 h t"},
      {"<00013>Oct  5 12:00:00 h t", 13, std::nullopt, kPeer, "<00013>Oct  5 12:00:00 h t"},
      {"<192>Oct  5 12:00:00 h t", 13, std::nullopt, kPeer, "<192>Oct  5 12:00:00 h t"},
      {"<269>Oct  5 12:00:00 h t", 13, std::nullopt, kPeer, "<269>Oct  5 12:00:00 h t"},
      {"<9999>Oct  5 12:00:00 h t", 13, std::nullopt, kPeer, "<9999>Oct  5 12:00:00 h t"},
      {"<-1>Oct  5 12:00:00 h t", 13, std::nullopt, kPeer, "<-1>Oct  5 12:00:00 h t"},
      {"<13", 13, std::nullopt, kPeer, "<13"},
      {"<", 13, std::nullopt, kPeer, "<"},
      {"just some text", 13, std::nullopt, kPeer, "just some text"},
      // Without a PRI the header is looked for at the first character.
      {"Oct  5 12:00:00 h t", 13, oct5, "h", "t"},
      {"", 13, std::nullopt, kPeer, ""},
  };
  // An empty input falls back on every field and leaves an empty text.
  for (const Case& c : cases) ExpectParsed(c);
}

// 72 is 9 * 8 + 0 (clock daemon, emergency), and 191 is 23 * 8 + 7, the last facility with debug.
TEST(SysLogParser, FacilityAndSeverityFromPri) {
  TIdSysLogMessage m(FixedClock(kNow));
  m.SetRawMessage("<67>Oct  5 12:00:00 h t");
  EXPECT_EQ(m.Facility(), sfUUCP);
  EXPECT_EQ(m.Severity(), slError);
  m.SetRawMessage("<72>Oct  5 12:00:00 h t");
  EXPECT_EQ(m.Facility(), sfClockDaemonOne);
  EXPECT_EQ(m.Severity(), slEmergency);
  m.SetRawMessage("<0>Oct  5 12:00:00 h t");
  EXPECT_EQ(m.Facility(), sfKernel);
  EXPECT_EQ(m.Severity(), slEmergency);
  m.SetRawMessage("<191>Oct  5 12:00:00 h t");
  EXPECT_EQ(m.Facility(), sfLocalUseSeven);
  EXPECT_EQ(m.Severity(), slDebug);
}

// The host runs from the end of the 16-character header to the next blank. A second blank right
// after the header gives an empty host, with the text starting after it. The text keeps its inner
// and trailing blanks.
TEST(SysLogParser, HeaderAndHost) {
  const auto oct5 = At(2026, 10, 5, 12, 0, 0);
  const Case cases[] = {
      {"<13>Oct  5 12:00:00 myhost sshd[42]: login ok", 13, oct5, "myhost", "sshd[42]: login ok"},
      {"<13>oct  5 12:00:00 h t", 13, oct5, "h", "t"},
      {"<13>Oct  5 12:00:00 myhost", 13, oct5, "myhost", ""},
      {"<13>Oct  5 12:00:00 myhost ", 13, oct5, "myhost", ""},
      {"<13>Oct  5 12:00:00  two blanks", 13, oct5, "", "two blanks"},
      {"<13>Oct  5 12:00:00 ", 13, oct5, "", ""},
      {"<13>Oct 15 01:02:03 h a b  c ", 13, At(2026, 10, 15, 1, 2, 3), "h", "a b  c "},
      // Header fallbacks keep the PRI, and the message part starts at the month.
      {"<13>Feb 30 12:00:00 h t", 13, std::nullopt, kPeer, "Feb 30 12:00:00 h t"},
      {"<13>Oct  5 24:00:00 h t", 13, std::nullopt, kPeer, "Oct  5 24:00:00 h t"},
      {"<13>Oct  5 12:60:00 h t", 13, std::nullopt, kPeer, "Oct  5 12:60:00 h t"},
      {"<13>Oct  5 12:00:60 h t", 13, std::nullopt, kPeer, "Oct  5 12:00:60 h t"},
      {"<13>Oct  5 -1:00:00 h t", 13, std::nullopt, kPeer, "Oct  5 -1:00:00 h t"},
      {"<13>Oct  5 12:00:00xh t", 13, std::nullopt, kPeer, "Oct  5 12:00:00xh t"},
      {"<13>Oct  5 12:00", 13, std::nullopt, kPeer, "Oct  5 12:00"},
      {"<13>", 13, std::nullopt, kPeer, ""},
      {"<13>2026-10-05T12:00:00Z h t", 13, std::nullopt, kPeer, "2026-10-05T12:00:00Z h t"},
      {"<34>Xyz  5 12:00:00 h t", 34, std::nullopt, kPeer, "Xyz  5 12:00:00 h t"},
  };
  // A dated header in another format, such as the ISO one, is refused like any other bad header.
  for (const Case& c : cases) ExpectParsed(c);
}

// Dec 31 in 2027 would be almost a year after now, more than one day ahead, so the stamp goes to
// 2026.
TEST(SysLogParser, YearRolloverUsesInjectedNow) {
  TIdSysLogMessage m(FixedClock(At(2027, 1, 1, 0, 0, 5)));
  m.SetRawMessage("<13>Dec 31 23:59:58 h t");
  EXPECT_EQ(FormatDateTime(m.TimeStamp()), "2026-12-31 23:59:58");
  EXPECT_EQ(m.Hostname(), "h");
}

// The message part is split into the process before '[', the PID between the brackets, and the
// content after the colon, its leading blank kept.
TEST(SysLogParser, MessagePartOfTheExampleDatagram) {
  TIdSysLogMessage m(FixedClock(kNow));
  m.LoadFromDatagram("<13>Oct  5 12:00:00 myhost sshd[42]: login ok", kPeer);
  EXPECT_EQ(m.Facility(), sfUserLevel);
  EXPECT_EQ(m.Severity(), slNotice);
  EXPECT_EQ(m.Msg().Process(), "sshd");
  EXPECT_EQ(m.Msg().PID(), 42);
  EXPECT_EQ(m.Msg().Content(), " login ok");
}

// Only host bytes above 127 become '?'. The text keeps both the lone 0xE9 byte and the valid UTF-8
// pair.
TEST(SysLogParser, NonAsciiMaskedInHostOnly) {
  TIdSysLogMessage m(FixedClock(kNow));
  m.LoadFromDatagram("<13>Oct  5 12:00:00 h\xE9st caf\xE9 \xC3\xA9", kPeer);
  EXPECT_EQ(m.Hostname(), "h?st");
  EXPECT_EQ(m.Msg().Text(), "caf\xE9 \xC3\xA9");
}

// LoadFromDatagram cuts the input to 1024 bytes before parsing, which leaves 1024 - 22 = 1002 'x'
// characters of text.
TEST(SysLogParser, DatagramCutTo1024Bytes) {
  const std::string head = "<13>Oct  5 12:00:00 h ";
  std::string raw = head + std::string(1500 - head.size(), 'x');
  TIdSysLogMessage m(FixedClock(kNow));
  m.LoadFromDatagram(raw, kPeer);
  EXPECT_EQ(m.RawMessage().size(), 1024u);
  EXPECT_EQ(m.Msg().Text(), std::string(1024 - head.size(), 'x'));

  // The TCP path has no limit.
  m.SetRawMessage(raw);
  // SetRawMessage parses all 1500 bytes, so the text keeps 1478.
  EXPECT_EQ(m.Msg().Text().size(), 1500 - head.size());
}

TEST(SysLogParser, EmbeddedNulBytesPassThrough) {
  // The length is given explicitly, because the string would otherwise end at the NUL. The header,
  // "h " and "a\0b" add up to 25 bytes.
  const std::string raw("<13>Oct  5 12:00:00 h a\0b", 25);
  TIdSysLogMessage m(FixedClock(kNow));
  m.LoadFromDatagram(raw, kPeer);
  EXPECT_EQ(m.Msg().Text(), std::string("a\0b", 3));
}

// The second parse has no PRI and no header, so each field must come from the fallback, not from
// the first parse. The host falls back to the peer address that LoadFromDatagram stored.
TEST(SysLogParser, ReusedObjectOverwritesEveryField) {
  TIdSysLogMessage m(FixedClock(kNow));
  m.LoadFromDatagram("<67>Oct  5 12:00:00 first one", "10.0.0.1");
  m.SetRawMessage("no header at all");
  EXPECT_EQ(m.Pri(), 13);
  EXPECT_EQ(m.Facility(), sfUserLevel);
  EXPECT_EQ(m.Hostname(), "10.0.0.1");  // PeerAddress is kept for the TCP path
  EXPECT_EQ(m.TimeStamp(), kNow);
  EXPECT_EQ(m.Msg().Text(), "no header at all");
}

}  // namespace
}  // namespace ostrel::syslog
