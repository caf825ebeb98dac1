/*
 * Runs one test send per alarm channel from the option window's texts and returns a status text,
 * plus the capped server reply for HTTP-SMS. Each test runs inside Guarded, so a failed number
 * conversion, a missing SNMP agent or any exception from a send becomes "<channel> Error : <text>"
 * rather than escaping. Progress goes to the optional status sink. The SMPP relay and the SNMP
 * agent are created once per instance and reused by every SMS and SNMP test.
 */
#include "manager/network/channel_test_sends.h"

#include <stdexcept>
#include <vector>

#include "alarms/http_sms_send.h"
#include "alarms/sms_send.h"
#include "alarms/smtp_send.h"
#include "alarms/snpp_send.h"
#include "alarms/syslog_send.h"
#include "foundation/code_tables.h"
#include "foundation/text_helpers.h"
#include "platform/inet/connection_failure.h"
#include "platform/inet/inet_errors.h"
#include "platform/ini/ini_integer.h"
#include "smpp/smsc_relay_smpp.h"
#include "snmp/sa_snmp_agent.h"
#include "snmp/trap_sequence.h"

namespace ostrel::manager {
namespace {

using alarms::SendOutcome;
using alarms::SendStep;

// Status texts shared by the tests, with the channel name in front.
std::string Sending(const std::string& channel) { return channel + " Message is sending out..."; }
std::string Sent(const std::string& channel) { return channel + " Message has been sent already."; }
std::string Error(const std::string& channel, const std::string& message) {
  return channel + " Error : " + message;
}

// A number typed into a box; anything but a 32-bit integer fails the test.
int Number(const std::string& text) {
  // The whole box text must parse; the exception text becomes the test's error line through
  // Guarded.
  if (std::optional<int32_t> n = platform::ParseIniInteger(text)) return *n;
  throw std::invalid_argument("'" + text + "' is not a valid integer value.");
}

void Say(const StatusSink& status, const std::string& text) {
  // An empty sink is allowed; progress is then dropped.
  if (status) status(text);
}

// The common frame: whatever a test raises ends it with its channel's error text.
template <typename F>
TestReport Guarded(const std::string& channel, F&& test) {
  try {
    return test();
  } catch (const std::exception& e) {
    // Standard exceptions give their trimmed text; anything else gives "Unknown error".
    return {Error(channel, platform::TrimMessage(e.what())), std::nullopt};
  } catch (...) {
    return {Error(channel, "Unknown error"), std::nullopt};
  }
}

// CR, LF and CRLF each end a line. Example: "a\r\nb\n" gives "a", "b" and "". Empty text gives one
// empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

}  // namespace

// Example: cap 4 and the bytes a, b, c, 0xC3, 0xA9, d. Byte 4 is a continuation byte, so end backs
// to 3, where 0xC3 is a lead byte, and "abc" is returned.
std::string CapReply(const std::string& reply, std::size_t cap) {
  if (reply.size() <= cap) return reply;
  std::size_t end = cap;
  // Back off over continuation bytes to the lead byte of a cut sequence.
  std::size_t back = 0;
  while (back < 3 && end > 0 && (static_cast<unsigned char>(reply[end]) & 0xC0) == 0x80) {
    --end;
    ++back;
  }
  // With no lead byte within three steps, the cut stays at cap.
  if (back > 0 && (static_cast<unsigned char>(reply[end]) & 0xC0) != 0xC0) end = cap;
  return reply.substr(0, end);
}

// A failure to create the SNMP agent does not stop construction; its text is kept, and each SNMP
// test raises it.
ChannelTestSends::ChannelTestSends() : relay_(std::make_unique<smpp::TtcSMSCRelaySMPP>()) {
  try {
    agent_ = std::make_unique<snmp::TsaSNMPAgent>();
  } catch (const std::exception& e) {
    agent_error_ = e.what();
  }
}

ChannelTestSends::~ChannelTestSends() = default;

// All numbers are parsed before any connection; "Sending" is shown only when SendMail calls back.
TestReport ChannelTestSends::TestSMTP(const SmtpTestValues& v, const StatusSink& status) {
  return Guarded("SMTP", [&]() -> TestReport {
    platform::SmtpClient smtp;
    alarms::ConfigureSmtp(smtp, {foundation::StripHttpPrefix(v.host), Number(v.port), v.mail_agent,
                                 v.authentication, v.username, v.password, Number(v.read_timeout)});
    const int timeout = Number(v.timeout);
    const auto mail = alarms::AlarmMail(v.from_address, v.email_address, Lines(v.message));
    const SendOutcome sent = alarms::SendMail(smtp, mail.get(), timeout, v.authentication,
                                              [&] { Say(status, Sending("SMTP")); });
    // A failed login gets "SMTP Authentication Error : ..."; every other step not named falls back
    // to the outcome's message.
    switch (sent.step) {
      case SendStep::kSent:
        return {Sent("SMTP"), std::nullopt};
      case SendStep::kAuthenticate:
        return {Error("SMTP Authentication", sent.Message()), std::nullopt};
      case SendStep::kNotConnected:
        return {Error("SMTP", "Not Connected"), std::nullopt};
      default:
        return {Error("SMTP", sent.Message()), std::nullopt};
    }
  });
}

TestReport ChannelTestSends::TestSMS(const SmsTestValues& v, const StatusSink& status) {
  // Said before any number is parsed, so even a bad box shows "sending" before its error.
  Say(status, Sending("SMS"));
  return Guarded("SMS", [&]() -> TestReport {
    alarms::SmsSubmit m;
    m.response_timeout = Number(v.timeout);
    m.host = v.host;
    m.port = Number(v.port);
    m.username = alarms::BindCredential(v.authentication, v.username);
    m.password = alarms::BindCredential(v.authentication, v.password);
    m.ton = Number(v.ton);
    m.npi = Number(v.npi);
    m.system_type = v.system_type;
    m.version = Number(v.version);
    m.oa = v.oa;
    m.destination = v.phone;
    m.dest_ton = Number(v.dest_ton);
    m.dest_npi = Number(v.dest_npi);
    m.orig_ton = Number(v.orig_ton);
    m.orig_npi = Number(v.orig_npi);
    m.text = v.message;
    // The callback shows "connected" once the relay reports the connection.
    const alarms::SmsOutcome sent =
        alarms::SendShortMessage(*relay_, m, [&] { Say(status, "connected"); });
    switch (sent.step) {
      case alarms::SmsStep::kSent:
        return {Sent("SMS"), std::nullopt};
      case alarms::SmsStep::kConnect:
        // Connect, bind and submit failures carry the numeric code, without the channel prefix.
        return {"Connection Failed : " + std::to_string(sent.code), std::nullopt};
      case alarms::SmsStep::kBind:
        return {"Binding Failed : " + std::to_string(sent.code), std::nullopt};
      case alarms::SmsStep::kSubmit:
        return {"Sending Failed : " + std::to_string(sent.code), std::nullopt};
      // An outcome that raised falls through to the generic SMS error with its message.
      case alarms::SmsStep::kRaised:
        break;
    }
    return {Error("SMS", sent.message), std::nullopt};
  });
}

TestReport ChannelTestSends::TestHTTPSMS(const HttpSmsTestValues& v, const StatusSink& status) {
  Say(status, Sending("HTTP-SMS"));
  return Guarded("HTTP-SMS", [&]() -> TestReport {
    alarms::HttpSmsForm f;
    // The one timeout box serves both the connect and the read timeout.
    f.connect_timeout = f.read_timeout = Number(v.timeout);
    f.use_auth = v.authentication;
    f.username = v.username;
    f.password = v.password;
    // Proxy fields are copied only when a server is named; an empty port box keeps the form's port
    // as it is.
    if (!v.proxy_server.empty()) {
      f.proxy_server = v.proxy_server;
      if (!v.proxy_port.empty()) f.proxy_port = Number(v.proxy_port);
      f.proxy_username = v.proxy_username;
      f.proxy_password = v.proxy_password;
    }
    f.port = Number(v.port);
    f.url = v.url;
    f.method = v.method;
    f.msisdn_name = v.msisdn_field;
    f.msisdn_value = v.msisdn_value;
    f.message_name = v.message_field;
    f.extra1_name = v.field1_name;
    f.extra1_value = v.field1_value;
    f.extra2_name = v.field2_name;
    f.extra2_value = v.field2_value;
    const alarms::THttpAlarmRequest request =
        alarms::HttpSmsRequest(f, v.message, {.add_http_prefix = true, .all_post_lines = true});
    platform::HttpClient http;
    alarms::ConfigureHttpAlarm(http, request);
    // A named proxy is never gone around: without its port there is nothing
    // to connect to, and a direct request would hide the missing port.
    if (!f.proxy_server.empty() && f.proxy_port == 0) throw platform::EIdPortRequired();
    // Ticked, the box sends basic credentials even when both are empty.
    if (v.authentication) http.SetBasicAuth(v.username, v.password);
    // A method of exactly "Get" sends as 1; any other text sends as 2.
    const std::string reply = alarms::SendHttpAlarm(http, request.Method == "Get" ? 1 : 2,
                                                    request.URL, request.PostParams);
    // Only a successful send returns the reply, capped by CapReply.
    return {Sent("HTTP-SMS"), CapReply(reply)};
  });
}

TestReport ChannelTestSends::TestSysLog(const SysLogTestValues& v, const StatusSink& status) {
  Say(status, Sending("SysLog"));
  return Guarded("SysLog", [&]() -> TestReport {
    syslog::TIdSysLog sender;
    // Severity and facility arrive as display names and are turned into codes here.
    alarms::ConfigureSysLog(sender, foundation::StripHttpPrefix(v.host), Number(v.port),
                            Number(v.timeout));
    const auto severity =
        static_cast<syslog::TIdSyslogSeverity>(foundation::SeverityFromName(v.severity));
    const auto facility =
        static_cast<syslog::TIdSyslogFacility>(foundation::FacilityFromName(v.facility));
    // The text goes out with ColonPrefix applied.
    const SendOutcome sent =
        alarms::ForwardSysLog(sender, foundation::ColonPrefix(v.message), facility, severity);
    if (sent.Sent()) return {Sent("SysLog"), std::nullopt};
    // An empty message gives "SysLog Error : Message required".
    if (sent.step == SendStep::kMissingText) return {Error("SysLog", "Message required"), {}};
    return {Error("SysLog", sent.Message()), std::nullopt};
  });
}

TestReport ChannelTestSends::TestSNMP(const SnmpTestValues& v, const StatusSink& status) {
  Say(status, Sending("SNMP"));
  return Guarded("SNMP", [&]() -> TestReport {
    // The constructor's failure text becomes this test's error.
    if (!agent_) throw std::runtime_error(agent_error_);
    snmp::TrapSequence trap;
    trap.local_engine_id = v.local_engine_id;
    trap.local_host = v.local_host;
    // The local settings are best effort: a bad port keeps the default.
    trap.local_port = platform::ParseIniInteger(v.port).value_or(161);
    // "1" gives 1 and "2c" gives 2; any other text, empty included, gives version 3.
    trap.version = v.version == "1" ? 1 : v.version == "2c" ? 2 : 3;
    trap.trap_port = v.trap_port;
    trap.community = v.community;
    trap.community_when_empty = true;
    trap.community_on_v2c = true;  // as the alarm item does
    trap.enterprise = v.enterprise;
    trap.remote_host = v.host;
    trap.trap_oid = v.trap_oid;
    // For version 3 the enterprise box is the password, and it also stays in trap.enterprise.
    if (trap.version == 3) {
      trap.user = v.username;
      trap.password = v.enterprise;
    }
    snmp::RunTrapSequence(*agent_, trap);
    // Reaching this line counts as sent; a failure must come as an exception, which Guarded turns
    // into the SNMP error.
    return {Sent("SNMP"), std::nullopt};
  });
}

TestReport ChannelTestSends::TestSNPP(const SnppTestValues& v, const StatusSink& status) {
  return Guarded("SNPP Pager", [&]() -> TestReport {
    alarms::TIdSNPP snpp;
    // Said inside the guard, after the client exists but before the numbers are parsed, so a bad
    // port shows "sending" then the error.
    Say(status, Sending("SNPP Pager"));
    alarms::ConfigureSnpp(snpp, foundation::StripHttpPrefix(v.host), Number(v.port),
                          Number(v.read_timeout));
    const int timeout = Number(v.timeout);
    const SendOutcome sent = alarms::SendPagerMessage(snpp, timeout, v.pager_id, v.message,
                                                      [&] { Say(status, "Connected"); });
    switch (sent.step) {
      case SendStep::kSent:
        return {Sent("SNPP Pager"), std::nullopt};
      case SendStep::kNotConnected:
        // A connection failure reads "Connection Failed", without the channel prefix.
        return {"Connection Failed", std::nullopt};
      case SendStep::kMissingId:
        return {Error("SNPP Pager", "SNPP Pager ID required"), std::nullopt};
      case SendStep::kMissingText:
        return {Error("SNPP Pager", "SNPP Message required"), std::nullopt};
      default:
        return {Error("SNPP Pager", sent.Message()), std::nullopt};
    }
  });
}

}  // namespace ostrel::manager
