/*
 * Runs one trap send under the agent's sequence lock. Local settings are tried in a group whose
 * errors are swallowed. Then version, reset, configuration strings and the send run in order, and
 * any EsaSNMPAgent from them leaves the function.
 */
#include "snmp/trap_sequence.h"

namespace ostrel::snmp {

void RunTrapSequence(TsaSNMPAgent& agent, const TrapSequence& trap) {
  // The lock is released when the function returns and also when a later step throws.
  const auto lock = agent.LockSequence();
  try {
    agent.SetActive(false);
    agent.SetLocalEngineId(trap.local_engine_id);
    agent.SetLocalHost(trap.local_host);
    agent.SetLocalPort(trap.local_port);
    agent.SetActive(true);
  } catch (const EsaEngine&) {
    // Local settings are best effort; the send below reports real failures.
  }
  agent.GetProperty12();
  // 1 stays 1 and 2 stays 2; any other value, such as 0 or 7, sends as version 3.
  const int version = trap.version == 1 || trap.version == 2 ? trap.version : 3;
  agent.SetSNMPVersion(version);
  agent.Reset();
  agent.Config("TrapPort=" + trap.trap_port);
  if (version == 1) {
    if (!trap.community.empty() || trap.community_when_empty) {
      // With community_when_empty an empty community is still sent as "TrapCommunity=".
      agent.Config("TrapCommunity=" + trap.community);
    }
    if (!trap.enterprise.empty()) agent.Config("TrapEnterprise=" + trap.enterprise);
  }
  if (version == 2 && trap.community_on_v2c && !trap.community.empty()) {
    agent.Config("TrapCommunity=" + trap.community);
  }
  if (version == 3) {
    agent.SendTrapV3(trap.remote_host, trap.trap_oid, trap.user, trap.password);
  } else {
    agent.SendTrap(trap.remote_host, trap.trap_oid);
  }
}

}  // namespace ostrel::snmp
