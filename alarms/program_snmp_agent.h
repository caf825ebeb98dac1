// The program's one SNMP agent, driven by every SNMP trap alarm.
//
// Its owner (the service module, or the manager's main window) registers the
// agent once it exists and clears the registration before freeing it, after
// the alarm pool is gone, so no trap item can reach a freed agent. Null when
// the program has no agent (the trap engine did not load); trap items then
// fail with the component's creation error. Safe from any thread.
#pragma once

#include "snmp/sa_snmp_agent.h"

namespace ostrel::alarms {

void SetProgramSnmpAgent(snmp::TsaSNMPAgent* agent);
snmp::TsaSNMPAgent* ProgramSnmpAgent();

}  // namespace ostrel::alarms
