#include "alarms/alarm_builders.h"

#include "foundation/code_tables.h"
#include "foundation/text_helpers.h"
#include "platform/inet/url_encode.h"

namespace ostrel::alarms {

using foundation::Settings;

std::unique_ptr<ThreadSMTP> MakeSmtpAlarm(const Settings& s, const std::string& alarm_text) {
  auto smtp = std::make_unique<platform::SmtpClient>();
  auto message = std::make_unique<platform::MailMessage>();
  message->from = {"", s.SmtpFromAddress};
  message->reply_to = {message->from};
  message->SetRecipients(s.SmtpEmailAddress);
  message->subject = "Alarming Message";
  message->body = {alarm_text};
  return std::make_unique<ThreadSMTP>(std::move(smtp), std::move(message), s.SmtpIP, s.SmtpPort,
                                      s.SmtpMailAgent, s.SmtpUsername, s.SmtpPassword,
                                      s.SmtpAuthenticationType, s.SmtpTimeout, s.SmtpReadTimeout);
}

std::unique_ptr<ThreadURL> MakeHttpSmsAlarm(const Settings& s, const std::string& alarm_text) {
  THttpAlarmRequest r;
  if (s.HttpSmsMethod == "Get") {
    r.Method = "Get";
    r.URL =
        foundation::FillSmsUrl(s.HttpSmsURL, platform::UrlEncodeValue(s.HttpSmsMSISDNFieldValue),
                               platform::UrlEncodeValue(alarm_text));
  } else {
    r.Method = "Post";
    r.URL = s.HttpSmsURL;
    // Values go as they are; the client encodes them in the form body.
    r.PostParams = {s.HttpSmsMSISDNFieldName + "=" + s.HttpSmsMSISDNFieldValue,
                    s.HttpSmsMESSAGEFieldName + "=" + alarm_text};
    if (!s.HttpSmsExtraField1Name.empty() && !s.HttpSmsExtraField1Value.empty()) {
      r.PostParams.push_back(s.HttpSmsExtraField1Name + "=" + s.HttpSmsExtraField1Value);
    }
    if (!s.HttpSmsExtraField2Name.empty() && !s.HttpSmsExtraField2Value.empty()) {
      r.PostParams.push_back(s.HttpSmsExtraField2Name + "=" + s.HttpSmsExtraField2Value);
    }
  }
  r.Port = s.HttpSmsPort;
  r.RedirectMax = 10;
  r.ConnectTimeout = s.HttpSmsTimeout;
  r.ReadTimeout = s.HttpSmsReadTimeout;
  r.ProxyServer = s.HttpSmsProxyServer;
  r.ProxyPort = s.HttpSmsProxyPort;
  r.ProxyUsername = s.HttpSmsProxyUsername;
  r.ProxyPassword = s.HttpSmsProxyPassword;
  if (s.HttpSmsAuthenticationEnable) {
    r.Username = s.HttpSmsUsername;
    r.Password = s.HttpSmsPassword;
  }
  r.Accept = "text/html, */*";
  r.ContentType = "text/html";
  r.Referer = "Mozilla/3.0";
  return std::make_unique<ThreadURL>(std::make_unique<platform::HttpClient>(), std::move(r));
}

std::unique_ptr<ThreadSysLog> MakeSysLogAlarm(const Settings& s, const std::string& alarm_text) {
  return std::make_unique<ThreadSysLog>(std::make_unique<syslog::TIdSysLog>(), s.SysLogAlarmIP,
                                        s.SysLogAlarmPort, s.SysLogAlarmTimeout, syslog::sfKernel,
                                        syslog::slEmergency, foundation::ColonPrefix(alarm_text));
}

std::unique_ptr<ThreadSNPP> MakeSnppAlarm(const Settings& s, const std::string& alarm_text) {
  return std::make_unique<ThreadSNPP>(std::make_unique<TIdSNPP>(), s.SnppIP, s.SnppPort,
                                      s.SnppTimeout, s.SnppReadTimeout, s.SnppPagerID, alarm_text);
}

std::unique_ptr<ThreadSMS> MakeSmsAlarm(const Settings& s, const std::string& alarm_text) {
  return std::make_unique<ThreadSMS>(
      std::make_unique<smpp::TtcSMSCRelaySMPP>(), s.SmsIP, s.SmsPort, s.SmsAuthenticationEnable,
      s.SmsUsername, s.SmsPassword, s.SmsOA, s.SmsPhone, alarm_text, s.SmsVersion, s.SmsSystemType,
      s.SmsTON, s.SmsNPI, s.SmsDestTON, s.SmsDestNPI, s.SmsOrigTON, s.SmsOrigNPI, s.SmsTimeout);
}

std::unique_ptr<ThreadSNMP> MakeSnmpAlarm(const Settings& s, snmp::TsaSNMPAgent* agent) {
  return std::make_unique<ThreadSNMP>(agent, s.SnmpIP, s.SnmpPort, s.SnmpTrapPort, s.SnmpTrapOID,
                                      s.SnmpLocalEngineID, s.SnmpLocalhost, s.SnmpVersion,
                                      s.SnmpUsername, s.SnmpPassword, s.SnmpCommunity,
                                      s.SnmpEnterprise);
}

bool IsLocalSource(const Settings& s, const std::string& source_host) {
  for (std::string_view name : foundation::LocalHostNames) {
    if (source_host == name) return true;
  }
  return source_host == s.LocalIP;
}

}  // namespace ostrel::alarms
