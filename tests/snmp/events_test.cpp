// The component relays all ten engine events to its handlers, reading the
// arguments by position and writing the var parameters back; other event
// numbers and short argument lists are ignored. A stub engine raises them.
#include <gtest/gtest.h>

#include "snmp/sa_engine_loader.h"
#include "snmp/sa_snmp_agent.h"

namespace ostrel::snmp {
namespace {

// agent.Config("fire") makes the stub engine raise events 1 to 10 in order. Each handler logs what
// it received and then changes its var parameters. The returned text has one n:... field per event
// number, showing what came back to the engine; - marks events without var parameters.
TEST(SnmpEventsTest, HandlersSeeTheArgumentsAndTheirVarParametersGoBack) {
  SnmpEngineScope engine("");
  // The relayed events come from the engine mapped from memory, so the test stops at once if it is
  // not loaded.
  ASSERT_EQ(engine.result().source, EngineSource::kMemory) << engine.result().text;
  TsaSNMPAgent agent;
  std::vector<std::string> seen;
  agent.OnBadPacket = [&](TsaSNMPAgent&, const std::string& packet, const std::string& address,
                          int port, int code, const std::string& description, bool& report) {
    seen.push_back("bad " + std::to_string(packet.size()) + " " + address + " " +
                   std::to_string(port) + " " + std::to_string(code) + " " + description + " " +
                   std::to_string(report));
    report = true;
  };
  agent.OnDiscoveryRequest = [&](TsaSNMPAgent&, const std::string& engine_id, int boots, int time,
                                 const std::string& user, int level, const std::string& address,
                                 int port, bool& respond) {
    seen.push_back("discovery " + std::to_string(engine_id.size()) + " " + std::to_string(boots) +
                   " " + std::to_string(time) + " " + user + " " + std::to_string(level) + " " +
                   address + " " + std::to_string(port));
    respond = true;
  };
  agent.OnError = [&](TsaSNMPAgent&, int code, const std::string& text) {
    seen.push_back("error " + std::to_string(code) + " " + text);
  };
  // The log shows the stub's incoming error_index 9 and error_status 10 before the handler writes
  // 21 and 22, which come back as 4:21,22.
  agent.OnGetBulkRequest = [&](TsaSNMPAgent&, int request_id, int, const std::string& community,
                               const std::string&, int, const std::string&, int, int non_repeaters,
                               int max_repetitions, int& error_index, int& error_status,
                               const std::string& description) {
    seen.push_back("bulk " + std::to_string(request_id) + " " + community + " " +
                   std::to_string(non_repeaters) + " " + std::to_string(max_repetitions) + " " +
                   std::to_string(error_index) + " " + std::to_string(error_status) + " " +
                   description);
    error_index = 21;
    error_status = 22;
  };
  // One factory serves get, next and set. Each handler writes error_index = index and error_status
  // = index + 1, so get with 60 comes back as 6:60,61. name and index are captured by value
  // because the handler outlives this call; seen is captured by reference.
  auto request = [&](const char* name, int index) {
    return [&seen, name, index](TsaSNMPAgent&, int, int version, const std::string&,
                                const std::string& user, int, const std::string& address, int,
                                int& error_index, int& error_status, const std::string&) {
      seen.push_back(std::string(name) + " " + std::to_string(version) + " " + user + " " +
                     address + " " + std::to_string(error_index) + " " +
                     std::to_string(error_status));
      error_index = index;
      error_status = index + 1;
    };
  };
  agent.OnGetNextRequest = request("next", 50);
  agent.OnGetRequest = request("get", 60);
  agent.OnSetRequest = request("set", 100);
  // error_index and error_status arrive by value here, so event 9 passes back the stub's 7,8
  // unchanged.
  agent.OnReport = [&](TsaSNMPAgent&, int, int, const std::string&, const std::string&, int,
                       const std::string&, int, int error_index, int error_status,
                       const std::string&) {
    seen.push_back("report " + std::to_string(error_index) + " " + std::to_string(error_status));
  };
  // The handler receives the stub's current password "old" and replaces it, and the engine sees
  // secret in field 7.
  agent.OnGetUserPassword = [&](TsaSNMPAgent&, int type, const std::string& user,
                                std::string& password) {
    seen.push_back("password " + std::to_string(type) + " " + user + " " + password);
    password = "secret";
  };
  agent.OnPacketTrace = [&](TsaSNMPAgent&, const std::string& packet, int direction,
                            const std::string& address, int port) {
    seen.push_back("trace " + std::to_string(packet.size()) + " " + std::to_string(direction) +
                   " " + address + " " + std::to_string(port));
  };

  const std::string written_back = agent.Config("fire");
  EXPECT_EQ(written_back, "1:1 2:1 3:- 4:21,22 5:50,51 6:60,61 7:secret,6 8:- 9:7,8 10:100,101 x");
  const std::vector<std::string> expected = {
      "bad 3 10.0.0.1 161 5 bad 0",
      "discovery 3 7 8 u 1 10.0.0.2 162",
      "error 42 oops",
      "bulk 0 c 7 8 9 10 d",
      "next 1 u 10.0.0.5 7 8",
      "get 1 u 10.0.0.5 7 8",
      "password 1 u7 old",
      "trace 3 2 10.0.0.8 1162",
      "report 7 8",
      "set 1 u 10.0.0.5 7 8",
  };
  EXPECT_EQ(seen, expected);
}

// With no handlers, every field echoes the stub's inputs: flags 1 and 2 stay 0, bulk stays 9,10,
// the others stay 7,8, and the password stays old.
TEST(SnmpEventsTest, EventsWithoutHandlersLeaveTheArgumentsAlone) {
  SnmpEngineScope engine("");
  TsaSNMPAgent agent;
  EXPECT_EQ(agent.Config("fire"), "1:0 2:0 3:- 4:9,10 5:7,8 6:7,8 7:old,0 8:- 9:7,8 10:7,8 x");
}

}  // namespace
}  // namespace ostrel::snmp
