/*
 * Tests the building side of TIdSysLogMessage against a fixed clock. It covers the defaults, the
 * setters for PRI and host name, which refuse bad values, and the way PRI, facility and severity
 * stay in step. It also checks the wire text "<PRI>Mmm dd hh:mm:ss host text": its 1024-byte cap,
 * and the replacement of a stamp from another year by now. A round trip through LoadFromDatagram
 * and the copying done by Assign close the file.
 */
#include <string>

#include <gtest/gtest.h>

#include "fixed_clock.h"
#include "platform/host/local_host.h"
#include "syslog/errors.h"
#include "syslog/message.h"

namespace ostrel::syslog {
namespace {

using testing::At;
using testing::FixedClock;

// The 456 milliseconds let a test tell the clock's instant from a stamp decoded out of a header.
const LocalDateTime kNow = At(2026, 12, 10, 10, 20, 30, 456);

TEST(SysLogMessage, ConstructorDefaults) {
  TIdSysLogMessage m(FixedClock(kNow));
  // 13 is user-level (1) * 8 + notice (5).
  EXPECT_EQ(m.Pri(), 13);
  EXPECT_EQ(m.Facility(), sfUserLevel);
  EXPECT_EQ(m.Severity(), slNotice);
  EXPECT_EQ(m.Hostname(), platform::LocalIPv4());
  // The default stamp is the zero date, not the clock's now.
  EXPECT_EQ(FormatDateTime(m.TimeStamp()), "1899-12-30 00:00:00");
  EXPECT_EQ(m.Msg().Text(), "");
}

TEST(SysLogMessage, PriWriterRejectsOutOfRange) {
  TIdSysLogMessage m(FixedClock(kNow));
  // 192 is one past the largest PRI, 23 * 8 + 7 = 191. Each refusal must leave PRI at 13, and the
  // message quotes the refused number.
  for (int bad : {-1, 192, 256, 1000}) {
    try {
      m.SetPri(bad);
      ADD_FAILURE() << bad << " accepted";
    } catch (const EInvalidSyslogMessage& e) {
      EXPECT_EQ(std::string(e.what()),
                "Invalid syslog message: incorrect PRI number \"" + std::to_string(bad) + "\"");
    }
    EXPECT_EQ(m.Pri(), 13);
  }
}

// PRI is kept as facility * 8 + severity. UUCP (8) with emergency (0) is 64, and clock daemon (9)
// gives 72, then 79 with debug (7). In reverse, 67 splits into 8 and 3: UUCP and error.
TEST(SysLogMessage, FacilityAndSeverityWritersUpdatePri) {
  TIdSysLogMessage m(FixedClock(kNow));
  m.SetFacility(sfUUCP);
  m.SetSeverity(slEmergency);
  EXPECT_EQ(m.Pri(), 64);
  m.SetFacility(sfClockDaemonOne);
  EXPECT_EQ(m.Pri(), 72);
  m.SetSeverity(slDebug);
  EXPECT_EQ(m.Pri(), 79);
  m.SetPri(67);
  EXPECT_EQ(m.Facility(), sfUUCP);
  EXPECT_EQ(m.Severity(), slError);
}

TEST(SysLogMessage, HostnameWriterRejectsBlank) {
  TIdSysLogMessage m(FixedClock(kNow));
  try {
    m.SetHostname("my host");
    ADD_FAILURE() << "accepted";
  } catch (const EInvalidSyslogMessage& e) {
    // The whole message is compared character for character, including the quoted name.
    EXPECT_EQ(std::string(e.what()),
              "Invalid host name. A SYSLOG host name cannot contain any space (\"my host\")+");
  }
  m.SetHostname("myhost");
  EXPECT_EQ(m.Hostname(), "myhost");
}

// The day is padded with a blank to two characters, and the time fields with zeros. An empty text
// still leaves the blank after the host.
TEST(SysLogMessage, EncodeWireText) {
  struct Case {
    int pri;
    LocalDateTime stamp;
    std::string host;
    std::string text;
    std::string wire;
  };
  // The 2025 stamp is replaced by kNow, whose milliseconds do not appear in the header.
  const Case cases[] = {
      {0, At(2026, 1, 5, 9, 7, 3), "h", "t", "<0>Jan  5 09:07:03 h t"},
      {13, At(2026, 10, 15, 23, 59, 59), "myhost", "sshd[42]: ok",
       "<13>Oct 15 23:59:59 myhost sshd[42]: ok"},
      {191, At(2026, 12, 31, 0, 0, 0), "h", "", "<191>Dec 31 00:00:00 h "},
      // Another year: replaced by now first.
      {34, At(2025, 6, 1, 1, 1, 1), "h", "x", "<34>Dec 10 10:20:30 h x"},
  };
  for (const Case& c : cases) {
    TIdSysLogMessage m(FixedClock(kNow));
    m.SetPri(c.pri);
    m.SetTimeStamp(c.stamp);
    m.SetHostname(c.host);
    m.Msg().SetText(c.text);
    EXPECT_EQ(m.EncodeWireText(), c.wire);
  }
}

// The replacement is stored, not only printed: TimeStamp afterwards equals kNow, milliseconds
// included.
TEST(SysLogMessage, FormatHeaderReplacesStampFromAnotherYear) {
  TIdSysLogMessage m(FixedClock(kNow));
  m.SetHostname("h");
  m.SetTimeStamp(At(2025, 3, 3));
  EXPECT_EQ(m.FormatHeader(), "Dec 10 10:20:30 h");
  EXPECT_EQ(m.TimeStamp(), kNow);
}

// The cap counts the whole wire text. The 22-byte header leaves 1002 of the 1100 'y' characters.
TEST(SysLogMessage, EncodedTextCutTo1024) {
  TIdSysLogMessage m(FixedClock(kNow));
  m.SetTimeStamp(At(2026, 1, 5, 9, 7, 3));
  m.SetHostname("h");
  m.Msg().SetText(std::string(1100, 'y'));
  const std::string wire = m.EncodeWireText();
  EXPECT_EQ(wire.size(), 1024u);
  EXPECT_EQ(wire.substr(0, 22), "<13>Jan  5 09:07:03 h ");
}

// The stamp has 0 milliseconds and kNow's year, so it survives the header exactly. The non-ASCII
// byte in the text passes through unchanged.
TEST(SysLogMessage, EncodeThenParseRoundTrips) {
  TIdSysLogMessage out(FixedClock(kNow));
  out.SetFacility(sfLocalUseThree);
  out.SetSeverity(slWarning);
  out.SetHostname("gw1");
  out.SetTimeStamp(At(2026, 7, 4, 6, 5, 4));
  out.Msg().SetText("app[9]: disk \xE9 full");
  TIdSysLogMessage in(FixedClock(kNow));
  in.LoadFromDatagram(out.EncodeWireText(), "10.1.1.1");
  EXPECT_EQ(in.Pri(), out.Pri());
  EXPECT_EQ(in.Hostname(), "gw1");
  EXPECT_EQ(in.TimeStamp(), out.TimeStamp());
  EXPECT_EQ(in.Msg().Text(), out.Msg().Text());
}

// Assign takes the fields that SetRawMessage parsed into the source: PRI 67, its facility, host,
// stamp and text.
TEST(SysLogMessage, AssignCopiesFields) {
  TIdSysLogMessage source(FixedClock(kNow));
  source.SetRawMessage("<67>Oct  5 12:00:00 h t");
  TIdSysLogMessage target(FixedClock(kNow));
  target.Assign(source);
  EXPECT_EQ(target.Pri(), 67);
  EXPECT_EQ(target.Facility(), sfUUCP);
  EXPECT_EQ(target.Hostname(), "h");
  EXPECT_EQ(target.TimeStamp(), source.TimeStamp());
  EXPECT_EQ(target.Msg().Text(), "t");
}

}  // namespace
}  // namespace ostrel::syslog
