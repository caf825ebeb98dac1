// ChannelTestSends: the six test sends of the alarm options window, without
// any widget: each takes the values on screen and returns what the window
// shows (the status text and, for the HTTP gateway, its reply).
//
// Every test goes through the same send routine as its channel's alarm item
// (alarms/*_send.h, snmp/trap_sequence.h), with the test's differences as
// explicit options: SMTP and SNPP hosts lose an "http://" prefix; the SMTP
// test reads its read time-out from its box; a GET gets "http://" in front,
// a POST always sends four lines, the HTTP read and connect time-outs come
// from the Connection Timeout box and the reply comes back (capped at 64 KiB);
// the syslog test takes facility and severity from its lists and is sent
// whatever the source; the version 1 trap always configures the community.
// Credentials follow the item's rule: the SMS bind and the HTTP basic
// credentials only while their box is ticked; ticked, the HTTP test sends
// basic credentials even when both boxes are empty. A proxy server named
// without a port (empty box or 0) fails the HTTP test with "A port is
// required." before anything is sent, rather than going around the proxy.
//
// Texts: "<channel> Message is sending out..." when a send begins,
// "<channel> Message has been sent already." on success, "<channel> Error : "
// followed by the failure's message; the SMTP log-in alone fails as
// "SMTP Authentication Error : ..."; SMS relay results as "Connection Failed
// : n", "Binding Failed : n", "Sending Failed : n"; an SNPP client left
// unconnected as "Connection Failed". Channels: "SMTP", "SMS", "HTTP-SMS",
// "SysLog", "SNMP", "SNPP Pager". A text that is no 32-bit integer where a
// number is wanted fails the test with its channel's error text.
//
// Threads: construct and destroy on the main thread (the SMPP relay's window
// and the SNMP agent belong to it); the tests themselves may run on another
// thread, one at a time, while the main thread keeps serving its messages.
// `status` hears each intermediate text on the sending thread. SMTP, HTTP,
// syslog and SNPP use a fresh client per test, so nothing set by one test
// reaches the next; the relay is the window's own, left idle after each test;
// the agent is the window's own, never the main window's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "manager/network/alarm_test_values.h"

namespace ostrel::smpp {
class TtcSMSCRelaySMPP;
}
namespace ostrel::snmp {
class TsaSNMPAgent;
}

namespace ostrel::manager {

inline constexpr std::size_t kResponseCap = 64 * 1024;

struct TestReport {
  std::string status;
  std::optional<std::string> response;  // the gateway's reply, bytes as received
};

using StatusSink = std::function<void(const std::string& text)>;

class ChannelTestSends {
 public:
  ChannelTestSends();
  ~ChannelTestSends();
  ChannelTestSends(const ChannelTestSends&) = delete;
  ChannelTestSends& operator=(const ChannelTestSends&) = delete;

  TestReport TestSMTP(const SmtpTestValues& v, const StatusSink& status);
  TestReport TestSMS(const SmsTestValues& v, const StatusSink& status);
  TestReport TestHTTPSMS(const HttpSmsTestValues& v, const StatusSink& status);
  TestReport TestSysLog(const SysLogTestValues& v, const StatusSink& status);
  TestReport TestSNMP(const SnmpTestValues& v, const StatusSink& status);
  TestReport TestSNPP(const SnppTestValues& v, const StatusSink& status);

  // The relay the SMS test uses (idle between tests).
  const smpp::TtcSMSCRelaySMPP& Relay() const { return *relay_; }

 private:
  std::unique_ptr<smpp::TtcSMSCRelaySMPP> relay_;
  std::unique_ptr<snmp::TsaSNMPAgent> agent_;
  std::string agent_error_;  // why there is no agent
};

// At most `cap` bytes of a reply, never ending inside a UTF-8 sequence.
std::string CapReply(const std::string& reply, std::size_t cap = kResponseCap);

}  // namespace ostrel::manager
