// The one datagram send of the syslog forwarding item and the manager's
// syslog test: nothing for an empty text (kMissingText), else the sender is
// opened and the text goes out with the facility and severity (kSend when
// that raises). The caller closes the sender. ConfigureSysLog sets host,
// port and receive time-out (0 or negative: 5000 ms).
#pragma once

#include <string>

#include "alarms/send_outcome.h"
#include "syslog/facility.h"
#include "syslog/sender.h"

namespace ostrel::alarms {

void ConfigureSysLog(syslog::TIdSysLog& sender, const std::string& host, int port,
                     int receive_timeout);

SendOutcome ForwardSysLog(syslog::TIdSysLog& sender, const std::string& text,
                          syslog::TIdSyslogFacility facility, syslog::TIdSyslogSeverity severity);

}  // namespace ostrel::alarms
