// How the fan-out builds each channel's item from one settings snapshot and
// the alarm text (source host, facility name, severity name and message text
// joined by single blanks). Each builder makes the item's own transport,
// except the trap item, which uses the program's one agent.
#pragma once

#include <memory>
#include <string>

#include "alarms/thread_sms.h"
#include "alarms/thread_smtp.h"
#include "alarms/thread_snmp.h"
#include "alarms/thread_snpp.h"
#include "alarms/thread_syslog.h"
#include "alarms/thread_url.h"
#include "foundation/settings.h"

namespace ostrel::alarms {

// E-mail to the comma list SmtpEmailAddress, subject "Alarming Message",
// the alarm text as the body's one line.
std::unique_ptr<ThreadSMTP> MakeSmtpAlarm(const foundation::Settings& s,
                                          const std::string& alarm_text);

// GET of the URL template with "$MSISDN" and "$MESSAGE" replaced by the
// encoded values when HttpSmsMethod is exactly "Get", else a form POST.
// Basic credentials only when HttpSmsAuthenticationEnable is set.
std::unique_ptr<ThreadURL> MakeHttpSmsAlarm(const foundation::Settings& s,
                                            const std::string& alarm_text);

// Kernel / Emergency (PRI 0) with ColonPrefix of the alarm text.
std::unique_ptr<ThreadSysLog> MakeSysLogAlarm(const foundation::Settings& s,
                                              const std::string& alarm_text);
// The same, the datagram's text made from `alarm_text` itself, not a copy.
std::unique_ptr<ThreadSysLog> MakeSysLogAlarm(const foundation::Settings& s,
                                              std::string&& alarm_text);

std::unique_ptr<ThreadSNPP> MakeSnppAlarm(const foundation::Settings& s,
                                          const std::string& alarm_text);

// A new relay for every SMS alarm; the item owns it.
std::unique_ptr<ThreadSMS> MakeSmsAlarm(const foundation::Settings& s,
                                        const std::string& alarm_text);

// The trap carries no alarm text. `agent` may be null (no trap engine): the
// item then fails with the component's creation error.
std::unique_ptr<ThreadSNMP> MakeSnmpAlarm(const foundation::Settings& s, snmp::TsaSNMPAgent* agent);

// The source is this computer: "localhost", "127.0.0.1" or LocalIP, exactly.
bool IsLocalSource(const foundation::Settings& s, const std::string& source_host);

}  // namespace ostrel::alarms
