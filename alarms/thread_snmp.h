// ThreadSNMP: one alarm as one SNMP trap through the program's one agent.
//
// Execute holds the agent's sequence lock across its whole sequence, so two
// items (or an item and anything else that drives the agent under that
// lock) never interleave on the shared agent:
//  1. deactivate; LocalEngineId, LocalHost, LocalPort; activate (failures
//     ignored);
//  2. read property 12 (unused);
//  3. version 1: "TrapPort=", "TrapCommunity=" and "TrapEnterprise=" (each
//     when not empty), SendTrap; version 2: "TrapPort=", "TrapCommunity="
//     when a community is set (so a receiver configured for it accepts the
//     trap; the engine's default otherwise), SendTrap; any other: version 3,
//     "TrapPort=", SendTrapV3 with User and Password. Each after Reset.
// Results: "[SNMP Alarm Sent Succeed]", or "[<SendAddress>:<LocalPort> SNMP
// Alarm Sent Error:<message>]" for a failure in steps 2 and 3, and when the
// program has no agent (the trap engine did not load). The trap carries no
// alarm text. Until Execute runs: not succeeded, "Error", no text. A run
// holds one descriptor of the alarms' share (alarm_work_item.h), the one the
// sequence opens besides the agent's own socket; without it, or when the
// engine finds none, the message is the descriptor shortage text.
//
// The agent is not owned and must outlive the item. User and Password are
// kept only for version 3.
#pragma once

#include <string>

#include "alarms/alarm_work_item.h"
#include "snmp/sa_snmp_agent.h"

namespace ostrel::alarms {

class ThreadSNMP : public TAlarmWorkItem {
 public:
  ThreadSNMP(snmp::TsaSNMPAgent* agent, std::string send_address, int local_port, int trap_port,
             std::string trap_oid, std::string local_engine_id, std::string local_host, int version,
             std::string user, std::string password, std::string community, std::string enterprise);

  snmp::TsaSNMPAgent* Agent;  // the program's one agent; null without the engine
  int TrapPort = 162;
  std::string TrapOID;
  std::string User;
  std::string Password;
  std::string LocalEngineId;
  std::string LocalHost;
  int Version = 2;
  std::string Community;
  std::string Enterprise;
  std::string SendAddress;
  int LocalPort = 161;
  static constexpr std::size_t kRunDescriptors = 1;

 protected:
  void Execute() override;

 private:
  void RunSequence(snmp::TsaSNMPAgent& agent);
};

}  // namespace ostrel::alarms
