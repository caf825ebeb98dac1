// ThreadSysLog: one alarm forwarded as a syslog datagram.
//
// The sender sends through the socket its pool thread keeps for forwards
// (opened by the thread's first one): one datagram per alarm, to its target.
// Success: "[SysLog Alarm Sent Succeed]"; an empty text:
// "[ERR01101 : SysLog Message required]" and nothing sent; any failure:
// "[SysLog Alarm Sent Error:" + the message, trimmed, + "]".
#pragma once

#include <memory>
#include <string>

#include "alarms/alarm_work_item.h"
#include "syslog/facility.h"
#include "syslog/sender.h"

namespace ostrel::alarms {

class ThreadSysLog : public TAlarmWorkItem {
 public:
  ThreadSysLog(std::unique_ptr<syslog::TIdSysLog> sender, const std::string& host, int port,
               int receive_timeout, syslog::TIdSyslogFacility facility,
               syslog::TIdSyslogSeverity severity, std::string text);

  std::unique_ptr<syslog::TIdSysLog> SysLog;
  syslog::TIdSyslogFacility Facility;
  syslog::TIdSyslogSeverity Severity;
  std::string Text;

 protected:
  void Execute() override;
};

}  // namespace ostrel::alarms
