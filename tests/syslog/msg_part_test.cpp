/*
 * Tests TIdSysLogMsgPart, which splits a message body into a process tag, an optional bracketed
 * PID and the content after the tag's colon, and rebuilds the text whenever one of those fields is
 * written. Part builds each fixture. The tests then read the derived fields, write them back and
 * check the rebuilt text, including the width cap on the process name and how Assign treats the
 * PID flag.
 */
#include "syslog/msg_part.h"

#include <string>

#include <gtest/gtest.h>

#include "syslog/errors.h"

namespace ostrel::syslog {
namespace {

// Sets the PID flag before the text. A flag change rebuilds the text, so setting it second would
// overwrite what the caller passed; this order leaves the text exactly as given.
TIdSysLogMsgPart Part(const std::string& text, bool pid_available = false) {
  TIdSysLogMsgPart p;
  p.SetPIDAvailable(pid_available);
  p.SetText(text);
  return p;
}

TEST(SysLogMsgPart, ComputedFields) {
  struct Case {
    std::string text;
    std::string process;
    int pid;
    std::string content;
  };
  // Each row gives the text and the expected process, PID and content. PID is -1 when no integer
  // bracket follows the tag. For example, "sshd[42]: login ok" yields "sshd", 42 and " login ok",
  // keeping the blank after the colon. Heads that are not a tag, such as "no colon here", "p[ 12
  // ]" or "42: numbered", leave the whole text as content. An unclosed "app[7" still yields 7.
  const Case cases[] = {
      {"sshd[42]: login ok", "sshd", 42, " login ok"},
      {"cron: job done", "cron", -1, " job done"},
      {"kernel:x", "kernel", -1, "x"},
      {"no colon here", "", -1, "no colon here"},
      {":starts with colon", "", -1, ":starts with colon"},
      {"", "", -1, ""},
      {"a:b:c", "a", -1, "b:c"},
      {"app[]: empty pid", "app", -1, " empty pid"},
      {"app[7: unclosed", "app", 7, " unclosed"},
      {"app: later [9] bracket", "app", -1, " later [9] bracket"},
      {"[5]: only pid", "", 5, " only pid"},
      // Only a tag is split off: one word, no blank, not starting with a digit.
      {"systemd-logind: New session", "systemd-logind", -1, " New session"},
      {"postfix/smtpd[12]: connect", "postfix/smtpd", 12, " connect"},
      {"%LINK-3-UPDOWN: Interface up", "%LINK-3-UPDOWN", -1, " Interface up"},
      {"p[ 12 ]: blanks", "", -1, "p[ 12 ]: blanks"},
      {"the disk is 99% full, action required: replace it", "", -1,
       "the disk is 99% full, action required: replace it"},
      {"tab\tin tag: x", "", -1, "tab\tin tag: x"},
      {"2026-12-12T12:00:00Z host app: x", "", -1, "2026-12-12T12:00:00Z host app: x"},
      {"42: numbered", "", -1, "42: numbered"},
  };
  for (const Case& c : cases) {
    const TIdSysLogMsgPart p = Part(c.text);
    // The text is streamed into each expectation so that a failing row names itself; every case
    // runs inside this one test.
    EXPECT_EQ(p.Process(), c.process) << c.text;
    EXPECT_EQ(p.PID(), c.pid) << c.text;
    EXPECT_EQ(p.Content(), c.content) << c.text;
  }
}

TEST(SysLogMsgPart, NonIntegerPidRaisesConversionError) {
  // PID() throws EConvertError when the bracket holds no integer, or one too large for an int. It
  // does not fall back to -1 in either case.
  EXPECT_THROW(Part("app[abc]: x").PID(), EConvertError);
  EXPECT_THROW(Part("app[99999999999]: x").PID(), EConvertError);
}

TEST(SysLogMsgPart, WritesRebuildTheText) {
  TIdSysLogMsgPart p = Part("sshd[42]: login ok", true);
  // Each setter rebuilds Text from the process, the PID tag and the content. With the flag set the
  // tag is "[pid]:"; once the flag is cleared the tag is ":" and PID() reports -1.
  p.SetContent(" logout");
  EXPECT_EQ(p.Text(), "sshd[42]: logout");
  p.SetPID(7);
  EXPECT_EQ(p.Text(), "sshd[7]: logout");
  p.SetProcess("cron");
  EXPECT_EQ(p.Text(), "cron[7]: logout");
  p.SetPIDAvailable(false);
  EXPECT_EQ(p.Text(), "cron: logout");
  EXPECT_EQ(p.PID(), -1);
}

TEST(SysLogMsgPart, ProcessKeepsLeadingAlnumWithinItsField) {
  TIdSysLogMsgPart p = Part("x: body");
  // SetProcess keeps only the leading alphanumeric run, so "my-daemon" becomes "my". The name plus
  // its PID tag is capped at 32 characters: 40 a's keep 31 behind ":", and 40 b's keep 24 behind
  // "[12345]:".
  p.SetProcess("my-daemon");
  EXPECT_EQ(p.Text(), "my: body");
  p.SetProcess(std::string(40, 'a'));
  EXPECT_EQ(p.Process(), std::string(31, 'a'));  // 32 minus ":"

  TIdSysLogMsgPart q = Part("x[12345]: body", true);
  q.SetProcess(std::string(40, 'b'));
  EXPECT_EQ(q.Process(), std::string(32 - 8, 'b'));  // minus "[12345]:"
  EXPECT_EQ(q.PID(), 12345);
}

TEST(SysLogMsgPart, ContentWrittenOnTextWithoutColon) {
  TIdSysLogMsgPart p = Part("plain");
  // The text has no tag, so the process is empty and the rebuild is just ":" followed by the new
  // content.
  p.SetContent("new");
  EXPECT_EQ(p.Text(), ":new");
}

TEST(SysLogMsgPart, ClearingPidFlagOfEmptyPartLeavesItEmpty) {
  TIdSysLogMsgPart p;
  p.SetPIDAvailable(true);
  p.SetPIDAvailable(false);
  // Clearing the flag on a part with no text leaves it empty rather than writing a lone ":".
  EXPECT_EQ(p.Text(), "");
}

TEST(SysLogMsgPart, FormatPidTag) {
  TIdSysLogMsgPart p;
  // FormatPIDTag looks only at the flag, not at any text: it gives ":" without the flag and "[5]:"
  // with it.
  EXPECT_EQ(p.FormatPIDTag(5), ":");
  p.SetPIDAvailable(true);
  EXPECT_EQ(p.FormatPIDTag(5), "[5]:");
}

TEST(SysLogMsgPart, AssignCopiesTextOnly) {
  TIdSysLogMsgPart source = Part("a[1]: b", true);
  TIdSysLogMsgPart target;
  // Assign takes the source's text but not its PID flag, so the target's flag stays at its default
  // of false.
  target.Assign(source);
  EXPECT_EQ(target.Text(), "a[1]: b");
  EXPECT_FALSE(target.PIDAvailable());
}

}  // namespace
}  // namespace ostrel::syslog
