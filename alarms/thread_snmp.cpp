#include "alarms/thread_snmp.h"

#include "platform/inet/connection_failure.h"
#include "snmp/sa_errors.h"

namespace ostrel::alarms {

ThreadSNMP::ThreadSNMP(snmp::TsaSNMPAgent* agent, std::string send_address, int local_port,
                       int trap_port, std::string trap_oid, std::string local_engine_id,
                       std::string local_host, int version, std::string user, std::string password,
                       std::string community, std::string enterprise)
    : Agent(agent),
      TrapPort(trap_port),
      TrapOID(std::move(trap_oid)),
      User(version == 3 ? std::move(user) : std::string()),
      Password(version == 3 ? std::move(password) : std::string()),
      LocalEngineId(std::move(local_engine_id)),
      LocalHost(std::move(local_host)),
      Version(version),
      Community(std::move(community)),
      Enterprise(std::move(enterprise)),
      SendAddress(std::move(send_address)),
      LocalPort(local_port) {}

void ThreadSNMP::Execute() {
  Begin();
  try {
    // The agent's own creation failure, as the component would have raised it.
    if (Agent == nullptr) throw snmp::EsaSNMPAgent(-1, "SNMPAgent: Error creating component");
    const auto lock = Agent->LockSequence();
    RunSequence(*Agent);
    Succeed("[SNMP Alarm Sent Succeed]");
  } catch (const std::exception& e) {
    Fail("[" + SendAddress + ":" + std::to_string(LocalPort) +
         " SNMP Alarm Sent Error:" + platform::TrimMessage(e.what()) + "]");
  } catch (...) {
    Fail("[" + SendAddress + ":" + std::to_string(LocalPort) +
         " SNMP Alarm Sent Error:Unknown error]");
  }
}

void ThreadSNMP::RunSequence(snmp::TsaSNMPAgent& agent) {
  try {
    agent.SetActive(false);
    agent.SetLocalEngineId(LocalEngineId);
    agent.SetLocalHost(LocalHost);
    agent.SetLocalPort(LocalPort);
    agent.SetActive(true);
  } catch (const std::exception&) {
    // Local settings are best effort; the send reports real failures.
  }
  agent.GetProperty12();
  const std::string trap_port = "TrapPort=" + std::to_string(TrapPort);
  if (Version == 1 || Version == 2) {
    agent.SetSNMPVersion(Version);
    agent.Reset();
    agent.Config(trap_port);
    if (!Community.empty()) agent.Config("TrapCommunity=" + Community);
    if (Version == 1 && !Enterprise.empty()) agent.Config("TrapEnterprise=" + Enterprise);
    agent.SendTrap(SendAddress, TrapOID);
  } else {
    agent.SetSNMPVersion(3);
    agent.Reset();
    agent.Config(trap_port);
    agent.SendTrapV3(SendAddress, TrapOID, User, Password);
  }
}

}  // namespace ostrel::alarms
