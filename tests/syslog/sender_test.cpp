#include "syslog/sender.h"

#include <string>

#include <gtest/gtest.h>

#include "fixed_clock.h"
#include "platform/host/local_host.h"
#include "platform/net/socket_errors.h"
#include "syslog/errors.h"
#include "syslog/udp_server.h"
#include "udp_test_util.h"

namespace ostrel::syslog {
namespace {

using testing::At;
using testing::Collector;
using testing::FixedClock;
using testing::LoopbackSocket;

const LocalDateTime kNow = At(2026, 12, 10, 10, 20, 30, 456);

TIdSysLog SenderTo(const LoopbackSocket& target) {
  TIdSysLog sender(FixedClock(kNow));
  sender.SetHost("127.0.0.1");
  sender.SetPort(target.port());
  return sender;
}

TEST(SyslogSender, Defaults) {
  TIdSysLog sender;
  EXPECT_EQ(sender.Port(), 514);
  EXPECT_FALSE(sender.Active());
}

TEST(SyslogSender, SendSyslogTextWireFormat) {
  struct Case {
    std::string text;
    TIdSyslogFacility facility;
    TIdSyslogSeverity severity;
    std::string wire_prefix;
  };
  const Case cases[] = {
      {"alarm text", sfKernel, slEmergency, "<0>Dec 10 10:20:30 "},
      {"x", sfUserLevel, slNotice, "<13>Dec 10 10:20:30 "},
      {"x", sfUUCP, slError, "<67>Dec 10 10:20:30 "},
      {"x", sfLocalUseSeven, slDebug, "<191>Dec 10 10:20:30 "},
      {"", sfUserLevel, slNotice, "<13>Dec 10 10:20:30 "},
  };
  LoopbackSocket target;
  for (const Case& c : cases) {
    TIdSysLog sender = SenderTo(target);
    sender.SendSyslogText(c.text, c.facility, c.severity);
    const auto got = target.Receive();
    ASSERT_TRUE(got.has_value());
    // Host name is the local address; an empty text leaves a trailing blank.
    EXPECT_EQ(*got, c.wire_prefix + platform::LocalIPv4() + " " + c.text);
  }
}

TEST(SyslogSender, TextCutTo1024AsAWhole) {
  LoopbackSocket target;
  TIdSysLog sender = SenderTo(target);
  sender.SendSyslogText(std::string(2000, 'z'), sfKernel, slEmergency);
  const auto got = target.Receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 1024u);
}

TEST(SyslogSender, SocketOpensOnFirstUseAndStaysOpen) {
  LoopbackSocket target;
  TIdSysLog sender = SenderTo(target);
  EXPECT_FALSE(sender.Active());
  sender.SendSyslogText("one", sfKernel, slEmergency);
  EXPECT_TRUE(sender.Active());
  sender.SendSyslogText("two", sfKernel, slEmergency);
  ASSERT_TRUE(target.Receive().has_value());
  ASSERT_TRUE(target.Receive().has_value());
  sender.SetActive(false);
  EXPECT_FALSE(sender.Active());
  sender.SetActive(true);
  EXPECT_TRUE(sender.Active());
}

TEST(SyslogSender, SendSyslogKeepsStampUnlessAsked) {
  LoopbackSocket target;
  TIdSysLog sender = SenderTo(target);
  TIdSysLogMessage m(FixedClock(kNow));
  m.SetHostname("h");
  m.SetTimeStamp(At(2026, 3, 4, 5, 6, 7));
  m.Msg().SetText("t");
  sender.SendSyslog(m, false);
  EXPECT_EQ(target.Receive().value_or(""), "<13>Mar  4 05:06:07 h t");
  sender.SendSyslog(m, true);
  EXPECT_EQ(target.Receive().value_or(""), "<13>Dec 10 10:20:30 h t");
}

TEST(SyslogSender, FailuresRaiseSocketErrors) {
  TIdSysLog bad_port(FixedClock(kNow));
  bad_port.SetHost("127.0.0.1");
  bad_port.SetPort(70000);
  EXPECT_THROW(bad_port.SendSyslogText("x", sfKernel, slEmergency), EIdSocketError);

  // An empty host name fails in the resolver without asking any server.
  TIdSysLog no_host(FixedClock(kNow));
  no_host.SetHost("");
  no_host.SetPort(514);
  try {
    no_host.SendSyslogText("x", sfKernel, slEmergency);
    ADD_FAILURE() << "sent without a host";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.Code(), platform::kWsaHostNotFound) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("Socket Error # 11001", 0), 0u) << e.what();
  }
}

TEST(SyslogSender, ServerReceivesWhatTheSenderSent) {
  Collector collector;
  TIdSyslogServer server;
  server.SetBindAddress("127.0.0.1");
  server.SetDefaultPort(0);
  server.SetClock(FixedClock(kNow));
  server.SetOnSyslog(collector.Handler());
  server.SetActive(true);

  TIdSysLog sender(FixedClock(kNow));
  sender.SetHost("127.0.0.1");
  sender.SetPort(server.BoundPort());
  sender.SendSyslogText("backup[77]: disk \xE9 full", sfLocalUseFour, slWarning);

  const auto got = collector.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].facility, sfLocalUseFour);
  EXPECT_EQ(got[0].severity, slWarning);
  EXPECT_EQ(got[0].host, platform::LocalIPv4());
  EXPECT_EQ(got[0].stamp, At(2026, 12, 10, 10, 20, 30));
  EXPECT_EQ(got[0].text, "backup[77]: disk \xE9 full");
  EXPECT_EQ(got[0].process, "backup");
  EXPECT_EQ(got[0].pid, 77);
}

}  // namespace
}  // namespace ostrel::syslog
