/*
 * Configures a syslog sender and forwards one text as a datagram, returning the step that failed.
 */
#include "alarms/syslog_send.h"

#include "alarms/alarm_work_item.h"

namespace ostrel::alarms {

void ConfigureSysLog(syslog::TIdSysLog& sender, const std::string& host, int port,
                     int receive_timeout) {
  sender.SetHost(host);
  sender.SetPort(port);
  sender.SetReceiveTimeout(AlarmTimeout(receive_timeout));
}

SendOutcome ForwardSysLog(syslog::TIdSysLog& sender, const std::string& text,
                          syslog::TIdSyslogFacility facility, syslog::TIdSyslogSeverity severity) {
  // An empty text returns before the sender is activated.
  if (text.empty()) return {SendStep::kMissingText, nullptr};
  return Attempt(SendStep::kSend, [&] {
    // Activation is inside Attempt, so a failure to open counts as kSend, the same as a failed
    // send.
    sender.SetActive(true);
    sender.SendSyslogText(text, facility, severity);
  });
}

}  // namespace ostrel::alarms
