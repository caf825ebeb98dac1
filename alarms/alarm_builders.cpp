/*
 * Builds one alarm work item per channel from a settings snapshot and the alarm text, copying the
 * channel's settings into the item's constructor. Each builder makes a new transport for its item:
 * an SMTP client, an HTTP client, a pager client or an SMPP relay. The trap builder instead
 * forwards the caller's agent pointer. IsLocalSource is separate from the builders and only
 * classifies a source host name.
 */
#include "alarms/alarm_builders.h"

#include "alarms/http_sms_send.h"
#include "alarms/smtp_send.h"
#include "foundation/code_tables.h"
#include "foundation/text_helpers.h"

namespace ostrel::alarms {

using foundation::Settings;

// The alarm text is wrapped in a one-element list, so the mail body gets exactly that text as its
// single line.
std::unique_ptr<ThreadSMTP> MakeSmtpAlarm(const Settings& s, const std::string& alarm_text) {
  return std::make_unique<ThreadSMTP>(
      std::make_unique<platform::SmtpClient>(),
      AlarmMail(s.SmtpFromAddress, s.SmtpEmailAddress, {alarm_text}), s.SmtpIP, s.SmtpPort,
      s.SmtpMailAgent, s.SmtpUsername, s.SmtpPassword, s.SmtpAuthenticationType, s.SmtpTimeout,
      s.SmtpReadTimeout);
}

// Settings are copied field by field into an HttpSmsForm, so the request comes from
// HttpSmsRequest, the same routine the manager's test uses.
std::unique_ptr<ThreadURL> MakeHttpSmsAlarm(const Settings& s, const std::string& alarm_text) {
  HttpSmsForm f;
  f.url = s.HttpSmsURL;
  f.port = s.HttpSmsPort;
  f.method = s.HttpSmsMethod;
  f.msisdn_name = s.HttpSmsMSISDNFieldName;
  f.msisdn_value = s.HttpSmsMSISDNFieldValue;
  f.message_name = s.HttpSmsMESSAGEFieldName;
  f.extra1_name = s.HttpSmsExtraField1Name;
  f.extra1_value = s.HttpSmsExtraField1Value;
  f.extra2_name = s.HttpSmsExtraField2Name;
  f.extra2_value = s.HttpSmsExtraField2Value;
  f.use_auth = s.HttpSmsAuthenticationEnable;
  f.username = s.HttpSmsUsername;
  f.password = s.HttpSmsPassword;
  f.proxy_server = s.HttpSmsProxyServer;
  f.proxy_port = s.HttpSmsProxyPort;
  f.proxy_username = s.HttpSmsProxyUsername;
  f.proxy_password = s.HttpSmsProxyPassword;
  f.connect_timeout = s.HttpSmsTimeout;
  f.read_timeout = s.HttpSmsReadTimeout;
  return std::make_unique<ThreadURL>(std::make_unique<platform::HttpClient>(),
                                     HttpSmsRequest(f, alarm_text));
}

// Facility and severity are fixed here, not read from settings. ColonPrefix returns a new string,
// so the caller's text is left unchanged.
std::unique_ptr<ThreadSysLog> MakeSysLogAlarm(const Settings& s, const std::string& alarm_text) {
  return std::make_unique<ThreadSysLog>(s.SysLogAlarmIP, s.SysLogAlarmPort, s.SysLogAlarmTimeout,
                                        syslog::sfKernel, syslog::slEmergency,
                                        foundation::ColonPrefix(alarm_text));
}

std::unique_ptr<ThreadSysLog> MakeSysLogAlarm(const Settings& s, std::string&& alarm_text) {
  // The rvalue overload prefixes the caller's buffer itself and then moves it into the item, so no
  // second copy of the text is made.
  foundation::ColonPrefixInPlace(alarm_text);
  return std::make_unique<ThreadSysLog>(s.SysLogAlarmIP, s.SysLogAlarmPort, s.SysLogAlarmTimeout,
                                        syslog::sfKernel, syslog::slEmergency,
                                        std::move(alarm_text));
}

std::unique_ptr<ThreadSNPP> MakeSnppAlarm(const Settings& s, const std::string& alarm_text) {
  // The pager ID and both time-outs are passed exactly as configured; the item gets a pager client
  // of its own.
  return std::make_unique<ThreadSNPP>(std::make_unique<TIdSNPP>(), s.SnppIP, s.SnppPort,
                                      s.SnppTimeout, s.SnppReadTimeout, s.SnppPagerID, alarm_text);
}

std::unique_ptr<ThreadSMS> MakeSmsAlarm(const Settings& s, const std::string& alarm_text) {
  // Arguments are positional and must follow ThreadSMS's constructor order; the TON/NPI pairs for
  // bind, destination and origin sit side by side.
  return std::make_unique<ThreadSMS>(
      std::make_unique<smpp::TtcSMSCRelaySMPP>(), s.SmsIP, s.SmsPort, s.SmsAuthenticationEnable,
      s.SmsUsername, s.SmsPassword, s.SmsOA, s.SmsPhone, alarm_text, s.SmsVersion, s.SmsSystemType,
      s.SmsTON, s.SmsNPI, s.SmsDestTON, s.SmsDestNPI, s.SmsOrigTON, s.SmsOrigNPI, s.SmsTimeout);
}

std::unique_ptr<ThreadSNMP> MakeSnmpAlarm(const Settings& s, snmp::TsaSNMPAgent* agent) {
  // The agent pointer is forwarded unchanged, null included.
  return std::make_unique<ThreadSNMP>(agent, s.SnmpIP, s.SnmpPort, s.SnmpTrapPort, s.SnmpTrapOID,
                                      s.SnmpLocalEngineID, s.SnmpLocalhost, s.SnmpVersion,
                                      s.SnmpUsername, s.SnmpPassword, s.SnmpCommunity,
                                      s.SnmpEnterprise);
}

bool IsLocalSource(const Settings& s, const std::string& source_host) {
  // The comparisons are exact and case-sensitive, so "LOCALHOST" or a name with a trailing blank
  // does not count as local.
  for (std::string_view name : foundation::LocalHostNames) {
    if (source_host == name) return true;
  }
  // Checked only after none of the fixed local names matched.
  return source_host == s.LocalIP;
}

}  // namespace ostrel::alarms
