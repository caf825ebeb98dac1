// snmp_send_trap: sends one trap through the embedded engine and the agent
// component, then exits; a second run is a restart of "our side".
// Usage: snmp_send_trap name=value...  (version, host, trap_port, oid,
// community, enterprise, user, password, engine_id, auth, local_port)
// Prints "sent" or the agent's error message; exit code 0 when sent.
#include <cstdio>
#include <map>
#include <string>

#include "snmp/sa_engine_loader.h"
#include "snmp/sa_snmp_agent.h"
#include "snmp/trap_sequence.h"

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto equals = arg.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "bad argument %s\n", arg.c_str());
      return 2;
    }
    options[arg.substr(0, equals)] = arg.substr(equals + 1);
  }
  ostrel::snmp::SnmpEngineScope engine("");
  if (engine.result().source == ostrel::snmp::EngineSource::kNone) {
    std::printf("%s\n", engine.result().text.c_str());
    return 1;
  }
  try {
    ostrel::snmp::TsaSNMPAgent agent;
    if (!options["auth"].empty()) agent.Config("AuthProtocol=" + options["auth"]);
    ostrel::snmp::TrapSequence trap;
    trap.version = std::stoi(options.count("version") ? options["version"] : "2");
    trap.remote_host = options["host"];
    trap.trap_port = options["trap_port"];
    trap.trap_oid = options["oid"];
    trap.community = options["community"];
    trap.enterprise = options["enterprise"];
    trap.user = options["user"];
    trap.password = options["password"];
    trap.local_engine_id = options["engine_id"];
    trap.local_port = options.count("local_port") ? std::stoi(options["local_port"]) : 0;
    ostrel::snmp::RunTrapSequence(agent, trap);
    std::printf("sent\n");
    return 0;
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
}
