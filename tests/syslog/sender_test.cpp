/*
 * Tests the syslog sender TIdSysLog against UDP sockets on the loopback address. It covers the
 * wire text the sender writes, its 1024 byte cut, when its socket opens, failures surfacing as
 * EIdSocketError, and the per-thread shared socket with its descriptor share. The sender takes a
 * clock, and FixedClock makes every stamp predictable. LoopbackSocket and BoundUdp act as targets
 * that read back each datagram. One test runs a TIdSyslogServer so that the whole send-and-parse
 * round trip is checked.
 */
#include "syslog/sender.h"

#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "fixed_clock.h"
#include "platform/host/descriptor_share.h"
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

// Fixed clock time for the senders. Only whole seconds reach the wire, so the milliseconds never
// appear in a received stamp.
const LocalDateTime kNow = At(2026, 12, 10, 10, 20, 30, 456);

// Returns a fresh sender aimed at `target`, so loop cases share no socket or state.
TIdSysLog SenderTo(const LoopbackSocket& target) {
  TIdSysLog sender(FixedClock(kNow));
  sender.SetHost("127.0.0.1");
  sender.SetPort(target.port());
  return sender;
}

TEST(SyslogSender, Defaults) {
  TIdSysLog sender;
  // Port 514 by default, and no socket is open until the first send.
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
  // PRI is the facility code times 8 plus the severity code. For example, UUCP (8) with error (3)
  // gives 67, and local use seven (23) with debug (7) gives 191.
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
  // The cut applies to the whole wire text, header included, so 2000 text bytes yield exactly 1024
  // bytes on the wire.
  EXPECT_EQ(got->size(), 1024u);
}

TEST(SyslogSender, SocketOpensOnFirstUseAndStaysOpen) {
  LoopbackSocket target;
  TIdSysLog sender = SenderTo(target);
  // Active turns true at the first send and stays true. The later SetActive calls show the socket
  // can be closed and reopened by hand.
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
  // The bool chooses whether to restamp. False sends the message's own time; true replaces it with
  // the sender's clock. A one-digit day is padded with a blank, as in "Mar  4".
  sender.SendSyslog(m, false);
  EXPECT_EQ(target.Receive().value_or(""), "<13>Mar  4 05:06:07 h t");
  sender.SendSyslog(m, true);
  EXPECT_EQ(target.Receive().value_or(""), "<13>Dec 10 10:20:30 h t");
}

TEST(SyslogSender, FailuresRaiseSocketErrors) {
  TIdSysLog bad_port(FixedClock(kNow));
  bad_port.SetHost("127.0.0.1");
  // A port above 65535 is refused at send time with EIdSocketError.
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
    // Both the code and the text carry the host-not-found number, and the text must begin with
    // "Socket Error # 11001".
    EXPECT_EQ(std::string(e.what()).rfind("Socket Error # 11001", 0), 0u) << e.what();
  }
}

// Round trip through a real server. The receiver gets back the facility, severity, host and stamp,
// with the stamp only to the second. It also gets the body with its process and PID split off, and
// the high byte in the text passes through unchanged.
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
  // BoundPort is read after SetActive(true) to learn the port picked for default port 0.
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

// Every date field's width and padding: the direct writer sends what a
// message object would encode.
TEST(SyslogSender, SendSyslogTextMatchesTheMessageEncoding) {
  struct Case {
    LocalDateTime now;
    TIdSyslogFacility facility;
    TIdSyslogSeverity severity;
    std::string text;
  };
  // The cases cover single- and double-digit days, hours, minutes and seconds, plus a text over
  // 1024 bytes. Padding and the cut are checked against what EncodeWireText writes for the same
  // fields.
  const Case cases[] = {
      {At(2026, 1, 1, 0, 0, 0), sfKernel, slEmergency, "a"},
      {At(2026, 3, 4, 5, 6, 7), sfMailSystem, slAlert, "10.0.0.9 Kernel Emergency note"},
      {At(2026, 9, 9, 9, 9, 9), sfLocalUseZero, slInformational, "t"},
      {At(2026, 12, 31, 23, 59, 59), sfLocalUseSeven, slDebug, std::string(1500, 'q')},
  };
  LoopbackSocket target;
  for (const Case& c : cases) {
    TIdSysLog sender(FixedClock(c.now));
    sender.SetHost("127.0.0.1");
    sender.SetPort(target.port());
    sender.SendSyslogText(c.text, c.facility, c.severity);
    TIdSysLogMessage m(FixedClock(c.now));
    m.SetFacility(c.facility);
    m.SetSeverity(c.severity);
    m.Msg().SetText(c.text);
    m.SetTimeStamp(c.now);
    EXPECT_EQ(target.Receive().value_or("none"), m.EncodeWireText())
        << ::testing::PrintToString(c.now);
  }
}

// The source port of the next datagram at `target`, with its text.
std::pair<int, std::string> ReceiveFrom(int fd) {
  pollfd p{fd, POLLIN, 0};
  // Waits up to 5 seconds. A timeout or a receive error returns port 0 and empty text, which the
  // tests reject by checking that the port is not 0.
  if (::poll(&p, 1, 5000) != 1) return {0, ""};
  // 2048 bytes is more than the 1024 a sender writes, so no datagram read here is cut.
  char buf[2048];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return {0, ""};
  return {ntohs(from.sin_port), std::string(buf, static_cast<std::size_t>(n))};
}

// Raw UDP socket bound to loopback on a port the system picks, which getsockname reads back. Next
// reports each datagram's source port, letting tests tell which sender socket it came from.
class BoundUdp {
 public:
  BoundUdp() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  int port() const { return port_; }
  std::pair<int, std::string> Next() const { return ReceiveFrom(fd_.Get()); }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

// Senders made per datagram share their thread's socket: one source port per
// thread, each datagram still alone at its own target, and a sender let go
// leaves the socket to the next.
TEST(SyslogSender, ThreadSocketIsSharedPerThread) {
  BoundUdp first_target, second_target;
  auto send = [](const BoundUdp& target, const std::string& text) {
    TIdSysLog sender(FixedClock(kNow));
    // UseThreadSocket(true) makes the sender use its thread's kept socket. SetActive(false) then
    // lets go of this sender only; the socket stays with the thread for the next sender.
    sender.UseThreadSocket(true);
    sender.SetHost("127.0.0.1");
    sender.SetPort(target.port());
    sender.SendSyslogText(text, sfKernel, slEmergency);
    EXPECT_TRUE(sender.Active());
    sender.SetActive(false);
    EXPECT_FALSE(sender.Active());
  };
  send(first_target, "one");
  send(second_target, "two");
  send(first_target, "three");
  const auto one = first_target.Next(), two = second_target.Next(), three = first_target.Next();
  EXPECT_NE(one.second.find(" one"), std::string::npos);
  EXPECT_NE(two.second.find(" two"), std::string::npos);
  EXPECT_NE(three.second.find(" three"), std::string::npos);
  EXPECT_NE(one.first, 0);
  // One source port across three senders and two targets shows that a single socket serves the
  // whole thread.
  EXPECT_EQ(one.first, two.first);
  EXPECT_EQ(one.first, three.first);

  std::thread other([&] { send(first_target, "four"); });
  other.join();
  const auto four = first_target.Next();
  EXPECT_NE(four.second.find(" four"), std::string::npos);
  EXPECT_NE(four.first, 0);
  EXPECT_NE(four.first, one.first);  // that thread's own socket, closed with it

  // A sender of its own keeps its own socket.
  TIdSysLog own(FixedClock(kNow));
  own.SetHost("127.0.0.1");
  own.SetPort(first_target.port());
  own.SendSyslogText("five", sfKernel, slEmergency);
  // A sender without UseThreadSocket opens its own socket, so its source port differs from the
  // thread's.
  EXPECT_NE(first_target.Next().first, one.first);
}

// Given a share, a thread's kept socket holds one of it for as long as the
// thread keeps the socket, idle or not; with none left the send fails as if
// the system had no descriptor, and nothing goes out.
TEST(SyslogSender, AThreadsKeptSocketHoldsOneOfItsShare) {
  BoundUdp target;
  platform::DescriptorShare share;
  auto send = [&](const std::string& text) {
    TIdSysLog sender(FixedClock(kNow));
    // Passing the share makes the thread socket take one descriptor from it; Held counts the
    // descriptors taken.
    sender.UseThreadSocket(true, &share);
    sender.SetHost("127.0.0.1");
    sender.SetPort(target.port());
    sender.SendSyslogText(text, sfKernel, slEmergency);
    sender.SetActive(false);
  };
  std::thread([&] {
    send("one");
    EXPECT_EQ(share.Held(), 1u);
    send("two");  // the same socket, nothing more taken
    EXPECT_EQ(share.Held(), 1u);
  }).join();
  // The count drops back to 0 only once the thread has ended, not when each sender is let go.
  EXPECT_EQ(share.Held(), 0u);  // given back with the thread
  EXPECT_NE(target.Next().second.find(" one"), std::string::npos);
  EXPECT_NE(target.Next().second.find(" two"), std::string::npos);

  // With a limit of 0 no socket can be taken, so the send raises the too-many-open-files code and
  // Held stays at 0.
  share.SetLimit(0);
  std::thread([&] {
    try {
      send("three");
      ADD_FAILURE() << "sent without a descriptor";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.Code(), platform::kWsaEmfile);
    }
  }).join();
  EXPECT_EQ(share.Held(), 0u);
}

}  // namespace
}  // namespace ostrel::syslog
