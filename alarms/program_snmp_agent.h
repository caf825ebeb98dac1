// The program's one SNMP agent, driven by every SNMP trap alarm.
//
// Its owner (the service module, or the manager's main window) registers the
// agent once it exists and clears the registration before freeing it, after
// the alarm pool is gone, so no trap item can reach a freed agent. Null when
// the program has no agent (the trap engine did not load); trap items then
// fail with the component's creation error. Safe from any thread.
//
// A stop that leaves alarms running (nothing could interrupt them) hands its
// agent to KeepForLeftRunningAlarms() instead of freeing it: it is never
// freed, and AlarmsLeftRunning() tells the program body to keep the trap
// engine behind it loaded until the process ends.
#pragma once

#include <memory>

#include "snmp/sa_engine_loader.h"
#include "snmp/sa_snmp_agent.h"

namespace ostrel::alarms {

void SetProgramSnmpAgent(snmp::TsaSNMPAgent* agent);
snmp::TsaSNMPAgent* ProgramSnmpAgent();

// `agent` may be null (no trap engine): the mark is set all the same.
void KeepForLeftRunningAlarms(std::unique_ptr<snmp::TsaSNMPAgent> agent);
bool AlarmsLeftRunning();
// Once alarms were left running, takes `engine` and keeps it loaded until
// the process ends; otherwise leaves it to its owner.
void KeepEngineForLeftRunningAlarms(std::unique_ptr<snmp::SnmpEngineScope>& engine);

}  // namespace ostrel::alarms
