// How the fan-out builds the SMS and SNMP trap items from one settings
// snapshot: a new relay for every SMS alarm (the item owns it), and the
// program's one agent for every trap (the trap carries no alarm text).
#pragma once

#include <memory>
#include <string>

#include "alarms/thread_sms.h"
#include "alarms/thread_snmp.h"
#include "foundation/settings.h"

namespace ostrel::alarms {

std::unique_ptr<ThreadSMS> MakeSmsAlarm(const foundation::Settings& s,
                                        const std::string& alarm_text);

// `agent` may be null (no trap engine): the item then fails with the
// component's creation error.
std::unique_ptr<ThreadSNMP> MakeSnmpAlarm(const foundation::Settings& s, snmp::TsaSNMPAgent* agent);

}  // namespace ostrel::alarms
