/*
 * Forwards one alarm as a syslog datagram from a sender stored by value inside the item. Both
 * public constructors delegate to the private one, which moves the sender in, configures it and
 * switches it to the pool thread's socket. Execute forwards the text, sets the result and then
 * deactivates the sender.
 */
#include "alarms/thread_syslog.h"

#include <stdexcept>

#include "alarms/syslog_send.h"

namespace ostrel::alarms {

namespace {

// Throws std::invalid_argument for a null pointer; otherwise moves the sender out, and the
// moved-from object is freed with the pointer.
syslog::TIdSysLog Taken(std::unique_ptr<syslog::TIdSysLog> sender) {
  if (!sender) throw std::invalid_argument("ThreadSysLog: nil sender");
  return std::move(*sender);
}

}  // namespace

// Uses a default-constructed sender, since none is handed in.
ThreadSysLog::ThreadSysLog(const std::string& host, int port, int receive_timeout,
                           syslog::TIdSyslogFacility facility, syslog::TIdSyslogSeverity severity,
                           std::string text)
    : ThreadSysLog(syslog::TIdSysLog(), host, port, receive_timeout, facility, severity,
                   std::move(text)) {}

ThreadSysLog::ThreadSysLog(std::unique_ptr<syslog::TIdSysLog> sender, const std::string& host,
                           int port, int receive_timeout, syslog::TIdSyslogFacility facility,
                           syslog::TIdSyslogSeverity severity, std::string text)
    : ThreadSysLog(Taken(std::move(sender)), host, port, receive_timeout, facility, severity,
                   std::move(text)) {}

ThreadSysLog::ThreadSysLog(syslog::TIdSysLog&& sender, const std::string& host, int port,
                           int receive_timeout, syslog::TIdSyslogFacility facility,
                           syslog::TIdSyslogSeverity severity, std::string text)
    : sender_(std::move(sender)), Facility(facility), Severity(severity), Text(std::move(text)) {
  // SysLog already points at sender_, which the member initializer has filled by this point.
  ConfigureSysLog(*SysLog, host, port, receive_timeout);
  // A socket per alarm cost more than the datagram: the pool thread's one
  // socket sends it.
  SysLog->UseThreadSocket(true, &platform::AlarmDescriptors());
}

void ThreadSysLog::Execute() {
  Begin();
  const SendOutcome sent = ForwardSysLog(*SysLog, Text, Facility, Severity);
  if (sent.Sent()) {
    Succeed("[SysLog Alarm Sent Succeed]");
  } else if (sent.step == SendStep::kMissingText) {
    Fail("[ERR01101 : SysLog Message required]");
  } else {
    Fail("[SysLog Alarm Sent Error:" + sent.Message() + "]");
  }
  // SetActive(false) may raise; that is swallowed so the result set above stands.
  try {
    SysLog->SetActive(false);
  } catch (...) {
  }
}

}  // namespace ostrel::alarms
