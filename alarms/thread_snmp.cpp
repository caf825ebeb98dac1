/*
 * Sends one SNMP trap through a shared agent. The constructor stores the trap settings, dropping
 * user and password unless version is 3, and Execute claims a descriptor, builds a TrapSequence in
 * RunSequence and runs it. Every failure, a missing descriptor or agent included, reaches Fail
 * through an exception, with the send address and local port ahead of the message.
 */
#include "alarms/thread_snmp.h"
#include "platform/inet/connection_failure.h"
#include "platform/net/socket_errors.h"
#include "snmp/sa_errors.h"
#include "snmp/trap_sequence.h"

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
  const platform::DescriptorClaim descriptors = RunDescriptors(kRunDescriptors);
  try {
    // A missing descriptor is thrown as an agent error with kWsaEmfile, so the catch below gives
    // the shortage text, as when the engine itself finds none.
    if (!descriptors) throw snmp::EsaSNMPAgent(platform::kWsaEmfile, "no descriptor");
    // The agent's own creation failure, as the component would have raised it.
    if (Agent == nullptr) throw snmp::EsaSNMPAgent(-1, "SNMPAgent: Error creating component");
    RunSequence(*Agent);
    Succeed("[SNMP Alarm Sent Succeed]");
  } catch (const snmp::EsaEngine& e) {
    // Only the kWsaEmfile code swaps in the shortage text; any other code keeps the trimmed
    // exception message.
    const std::string detail = e.Code() == platform::kWsaEmfile ? platform::DescriptorShortageText()
                                                                : platform::TrimMessage(e.what());
    Fail("[" + SendAddress + ":" + std::to_string(LocalPort) + " SNMP Alarm Sent Error:" + detail +
         "]");
  } catch (const std::exception& e) {
    Fail("[" + SendAddress + ":" + std::to_string(LocalPort) +
         " SNMP Alarm Sent Error:" + platform::TrimMessage(e.what()) + "]");
  } catch (...) {
    Fail("[" + SendAddress + ":" + std::to_string(LocalPort) +
         " SNMP Alarm Sent Error:Unknown error]");
  }
}

void ThreadSNMP::RunSequence(snmp::TsaSNMPAgent& agent) {
  snmp::TrapSequence trap;
  trap.local_engine_id = LocalEngineId;
  trap.local_host = LocalHost;
  trap.local_port = LocalPort;
  trap.version = Version;
  // The trap port goes in as text, e.g. 162 becomes "162".
  trap.trap_port = std::to_string(TrapPort);
  trap.community = Community;
  // The community is applied to version 2c traps as well.
  trap.community_on_v2c = true;
  trap.enterprise = Enterprise;
  trap.remote_host = SendAddress;
  trap.trap_oid = TrapOID;
  trap.user = User;
  trap.password = Password;
  snmp::RunTrapSequence(agent, trap);  // under the agent's sequence lock
}

}  // namespace ostrel::alarms
