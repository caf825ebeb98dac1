#include "alarms/program_snmp_agent.h"

#include <atomic>

namespace ostrel::alarms {
namespace {

std::atomic<snmp::TsaSNMPAgent*> g_agent{nullptr};

}  // namespace

void SetProgramSnmpAgent(snmp::TsaSNMPAgent* agent) { g_agent.store(agent); }

snmp::TsaSNMPAgent* ProgramSnmpAgent() { return g_agent.load(); }

}  // namespace ostrel::alarms
