// Traps sent through the agent component and the embedded engine, received by
// a real snmptrapd: version 1 with community and enterprise, 2c, and 3 with
// MD5, SHA and no authentication; a wrong password is rejected by it; traps
// from a restarted sender (a new process) are still accepted.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "snmp/engine/engine_identity.h"
#include "snmp/sa_snmp_agent.h"
#include "snmp/trap_sequence.h"
#include "tests/snmp/engine_fixture.h"
#include "tests/snmp/snmptrapd_peer.h"
#include "tests/snmp/test_bytes.h"

extern char** environ;

namespace ostrel::snmp {
namespace {

using test::SnmptrapdPeer;

const char kEngineId[] = "0x8000df7704746573742d31";  // "test-1" in the text format

std::string HexText(const engine::Bytes& bytes) {
  std::string hex = test::ToHex(bytes);
  std::string out = "0x";
  for (const char c : hex) {
    if (c != ' ') out += c;
  }
  return out;
}

std::string ReceiverConfig() {
  const std::string host_engine = HexText(engine::HostEngineId());
  std::string config =
      "authCommunity log public\n"
      "authCommunity log tarvik\n";
  for (const std::string& id : {std::string(kEngineId), host_engine}) {
    config += "createUser -e " + id + " md5user MD5 maplesyrup\n";
    config += "createUser -e " + id + " shauser SHA maplesyrup\n";
    config += "createUser -e " + id + " plainuser\n";
  }
  config +=
      "authUser log md5user\n"
      "authUser log shauser\n"
      "authUser log plainuser noauth\n";
  return config;
}

class SnmptrapdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      receiver_ = std::make_unique<SnmptrapdPeer>(ReceiverConfig());
    } catch (const std::exception& e) {
      start_error_ = e.what();
    }
  }
  static void TearDownTestSuite() { receiver_.reset(); }
  void SetUp() override { ASSERT_TRUE(receiver_) << start_error_; }

  TrapSequence BaseTrap(int version, const std::string& oid) const {
    TrapSequence trap;
    trap.version = version;
    trap.local_port = 0;
    trap.trap_port = std::to_string(receiver_->port());
    trap.remote_host = "127.0.0.1";
    trap.trap_oid = oid;
    return trap;
  }

  std::optional<std::string> TrapWith(const std::string& text) {
    return receiver_->WaitForLine([&](const std::string& line) {
      return line.rfind("TRAP|", 0) == 0 && line.find(text) != std::string::npos;
    });
  }

  static std::unique_ptr<SnmptrapdPeer> receiver_;
  static std::string start_error_;
  TsaSNMPAgent agent_;
};

std::unique_ptr<SnmptrapdPeer> SnmptrapdTest::receiver_;
std::string SnmptrapdTest::start_error_;

TEST_F(SnmptrapdTest, VersionOneTrapCarriesCommunityEnterpriseAndTrapType) {
  TrapSequence trap = BaseTrap(1, "6.5");
  trap.community = "tarvik";
  trap.enterprise = "1.3.6.1.4.1.57207.9";
  trap.local_host = "127.0.0.1";
  RunTrapSequence(agent_, trap);
  const auto line = TrapWith("|tarvik|");
  ASSERT_TRUE(line) << "no version 1 trap arrived";
  EXPECT_EQ(line->rfind("TRAP|0|tarvik|.1.3.6.1.4.1.57207.9|6|.5|127.0.0.1|", 0), 0u) << *line;
}

TEST_F(SnmptrapdTest, VersionTwoCTrapCarriesItsTrapOid) {
  RunTrapSequence(agent_, BaseTrap(2, "1.3.6.1.4.1.57207.2.1"));
  const auto line = TrapWith("OID: .1.3.6.1.4.1.57207.2.1");
  ASSERT_TRUE(line) << "no version 2c trap arrived";
  EXPECT_EQ(line->rfind("TRAP|1|public|", 0), 0u) << *line;
  EXPECT_NE(line->find(".1.3.6.1.2.1.1.3.0 = Timeticks:"), std::string::npos) << *line;
}

TEST_F(SnmptrapdTest, VersionThreeTrapsAreAcceptedForEachSecurityLevel) {
  const struct {
    const char* user;
    const char* password;
    const char* auth_protocol;
    const char* oid;
  } rows[] = {
      {"md5user", "maplesyrup", "MD5", "1.3.6.1.4.1.57207.3.1"},
      {"shauser", "maplesyrup", "SHA", "1.3.6.1.4.1.57207.3.2"},
      {"plainuser", "", "MD5", "1.3.6.1.4.1.57207.3.3"},
  };
  for (const auto& row : rows) {
    agent_.Config(std::string("AuthProtocol=") + row.auth_protocol);
    TrapSequence trap = BaseTrap(3, row.oid);
    trap.local_engine_id = kEngineId;
    trap.user = row.user;
    trap.password = row.password;
    RunTrapSequence(agent_, trap);
    const auto line = TrapWith(std::string("OID: .") + row.oid);
    ASSERT_TRUE(line) << "no trap from " << row.user;
    EXPECT_EQ(line->rfind(std::string("TRAP|3|") + row.user + "|", 0), 0u) << *line;
  }
}

TEST_F(SnmptrapdTest, WrongPasswordIsRejectedByTheReceiver) {
  TrapSequence wrong = BaseTrap(3, "1.3.6.1.4.1.57207.4.1");
  wrong.local_engine_id = kEngineId;
  wrong.user = "md5user";
  wrong.password = "not-maplesyrup";
  RunTrapSequence(agent_, wrong);  // sending succeeds: traps are not acknowledged
  TrapSequence right = wrong;
  right.trap_oid = "1.3.6.1.4.1.57207.4.2";
  right.password = "maplesyrup";
  RunTrapSequence(agent_, right);

  // The receiver handles datagrams in order: once the second trap is logged
  // the first one has been dealt with.
  ASSERT_TRUE(TrapWith("OID: .1.3.6.1.4.1.57207.4.2"));
  for (const std::string& line : receiver_->lines()) {
    EXPECT_EQ(line.find(".1.3.6.1.4.1.57207.4.1"), std::string::npos) << line;
  }
  EXPECT_TRUE(receiver_->WaitForLine([](const std::string& line) {
    return line.find("Authentication failed for md5user") != std::string::npos;
  }));
}

int RunSender(const std::vector<std::string>& args) {
  // The sender program is built next to this test program.
  std::string program =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "snmp_send_trap";
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SnmptrapdTest, TrapsFromARestartedSenderAreStillAccepted) {
  // Each run is a new program with a freshly loaded engine and the generated
  // engine ID, which the receiver was configured with once.
  const std::string port = "trap_port=" + std::to_string(receiver_->port());
  for (const char* oid : {"1.3.6.1.4.1.57207.5.1", "1.3.6.1.4.1.57207.5.2"}) {
    ASSERT_EQ(RunSender({"version=3", "host=127.0.0.1", port, std::string("oid=") + oid,
                         "user=md5user", "password=maplesyrup", "local_port=0"}),
              0);
    ASSERT_TRUE(TrapWith(std::string("OID: .") + oid)) << "trap " << oid << " was not accepted";
  }
  // This program's engine, loaded before the two runs, still reports a clock
  // the receiver accepts for the same engine ID after theirs.
  TrapSequence trap = BaseTrap(3, "1.3.6.1.4.1.57207.5.3");
  trap.user = "md5user";
  trap.password = "maplesyrup";
  RunTrapSequence(agent_, trap);
  ASSERT_TRUE(TrapWith("OID: .1.3.6.1.4.1.57207.5.3"));
}

}  // namespace
}  // namespace ostrel::snmp

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ostrel::snmp::test::EmbeddedEngineEnvironment);
  return RUN_ALL_TESTS();
}
