// The whole sequence that sends one trap through a shared agent, held under
// the agent's sequence lock so two senders never interleave:
//  1. deactivate; LocalEngineId, LocalHost, LocalPort; activate (failures
//     ignored: an unbindable local port still sends from an ephemeral one);
//  2. read property 12 (unused);
//  3. SNMP version (1, 2, else 3), then Reset;
//  4. "TrapPort=" + trap port; for version 1 "TrapCommunity=" (when not
//     empty, or always with community_when_empty) and "TrapEnterprise="
//     (when not empty); for version 2 "TrapCommunity=" only with
//     community_on_v2c and a community that is not empty (the alarm item, so
//     a receiver set up for the user's community accepts its traps);
//  5. SendTrap, or SendTrapV3 with user and password for version 3.
// Steps 2 to 5 raise EsaSNMPAgent on failure.
#pragma once

#include <string>

#include "snmp/sa_snmp_agent.h"

namespace ostrel::snmp {

struct TrapSequence {
  std::string local_engine_id;
  std::string local_host;
  int local_port = 161;
  int version = 2;
  std::string trap_port = "162";  // sent as given (the test send passes the text as typed)
  std::string community;
  bool community_when_empty = false;
  bool community_on_v2c = false;
  std::string enterprise;
  std::string remote_host;
  std::string trap_oid;
  std::string user;
  std::string password;
};

void RunTrapSequence(TsaSNMPAgent& agent, const TrapSequence& trap);

}  // namespace ostrel::snmp
