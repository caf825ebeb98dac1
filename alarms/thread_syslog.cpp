#include "alarms/thread_syslog.h"

#include "platform/inet/connection_failure.h"

namespace ostrel::alarms {

ThreadSysLog::ThreadSysLog(std::unique_ptr<syslog::TIdSysLog> sender, const std::string& host,
                           int port, int receive_timeout, syslog::TIdSyslogFacility facility,
                           syslog::TIdSyslogSeverity severity, std::string text)
    : SysLog(std::move(sender)), Facility(facility), Severity(severity), Text(std::move(text)) {
  SysLog->SetHost(host);
  SysLog->SetPort(port);
  SysLog->SetReceiveTimeout(AlarmTimeout(receive_timeout));
}

void ThreadSysLog::Execute() {
  Begin();
  if (Text.empty()) {
    Fail("[ERR01101 : SysLog Message required]");
  } else {
    try {
      SysLog->SetActive(true);
      SysLog->SendSyslogText(Text, Facility, Severity);
      Succeed("[SysLog Alarm Sent Succeed]");
    } catch (const std::exception& e) {
      Fail("[SysLog Alarm Sent Error:" + platform::TrimMessage(e.what()) + "]");
    } catch (...) {
      Fail("[SysLog Alarm Sent Error:Unknown error]");
    }
  }
  try {
    SysLog->SetActive(false);
  } catch (...) {
  }
  SysLog.reset();
}

}  // namespace ostrel::alarms
