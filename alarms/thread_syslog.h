// ThreadSysLog: one alarm forwarded as a syslog datagram.
//
// The sender sends through the socket its pool thread keeps for forwards
// (opened by the thread's first one): one datagram per alarm, to its target.
// That socket holds one descriptor of the alarms' share (alarm_work_item.h)
// for as long as the thread keeps it, idle or not; a forward that would open
// it with none left fails with the descriptor shortage text.
// Success: "[SysLog Alarm Sent Succeed]"; an empty text:
// "[ERR01101 : SysLog Message required]" and nothing sent; any failure:
// "[SysLog Alarm Sent Error:" + the message, trimmed, + "]".
//
// The sender lives inside the item (one allocation per alarm, not two); a
// sender handed in is moved there. SysLog points at it for the item's life;
// Execute lets its socket go at the end.
#pragma once

#include <memory>
#include <string>

#include "alarms/alarm_work_item.h"
#include "syslog/facility.h"
#include "syslog/sender.h"

namespace ostrel::alarms {

class ThreadSysLog : public TAlarmWorkItem {
 public:
  ThreadSysLog(const std::string& host, int port, int receive_timeout,
               syslog::TIdSyslogFacility facility, syslog::TIdSyslogSeverity severity,
               std::string text);
  // `sender` (not null) is moved into the item: its clock stamps the datagram.
  ThreadSysLog(std::unique_ptr<syslog::TIdSysLog> sender, const std::string& host, int port,
               int receive_timeout, syslog::TIdSyslogFacility facility,
               syslog::TIdSyslogSeverity severity, std::string text);

 private:
  ThreadSysLog(syslog::TIdSysLog&& sender, const std::string& host, int port, int receive_timeout,
               syslog::TIdSyslogFacility facility, syslog::TIdSyslogSeverity severity,
               std::string text);

  syslog::TIdSysLog sender_;

 public:
  syslog::TIdSysLog* const SysLog = &sender_;
  syslog::TIdSyslogFacility Facility;
  syslog::TIdSyslogSeverity Severity;
  std::string Text;

 protected:
  void Execute() override;
};

}  // namespace ostrel::alarms
