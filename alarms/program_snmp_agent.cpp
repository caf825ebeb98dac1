#include "alarms/program_snmp_agent.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace ostrel::alarms {
namespace {

std::atomic<snmp::TsaSNMPAgent*> g_agent{nullptr};
std::atomic<bool> g_left_running{false};

}  // namespace

void SetProgramSnmpAgent(snmp::TsaSNMPAgent* agent) { g_agent.store(agent); }

snmp::TsaSNMPAgent* ProgramSnmpAgent() { return g_agent.load(); }

void KeepForLeftRunningAlarms(std::unique_ptr<snmp::TsaSNMPAgent> agent) {
  g_left_running.store(true);
  if (!agent) return;
  // Never destroyed, not even at exit, where such an alarm may still run;
  // held where the leak checker sees it as reachable.
  static std::mutex mu;
  static auto* kept = new std::vector<std::unique_ptr<snmp::TsaSNMPAgent>>;
  std::lock_guard lock(mu);
  kept->push_back(std::move(agent));
}

bool AlarmsLeftRunning() { return g_left_running.load(); }

void KeepEngineForLeftRunningAlarms(std::unique_ptr<snmp::SnmpEngineScope>& engine) {
  if (!AlarmsLeftRunning() || !engine) return;
  static auto* kept = new std::unique_ptr<snmp::SnmpEngineScope>;
  *kept = std::move(engine);
}

}  // namespace ostrel::alarms
