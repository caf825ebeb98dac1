// Fifty senders share one agent at once, each sending a few traps with its own version, trap
// port, community or user, enterprise and trap OID. Every trap must arrive
// at its own port carrying only its own settings: the sequence lock keeps one
// sender's reconfiguration from leaking into another's trap.
#include <gtest/gtest.h>
#include <poll.h>

#include <latch>
#include <map>
#include <thread>

#include "snmp/sa_snmp_agent.h"
#include "snmp/trap_sequence.h"
#include "tests/snmp/ber_reader.h"
#include "tests/snmp/engine_fixture.h"
#include "tests/snmp/udp_probe.h"

namespace ostrel::snmp {
namespace {

constexpr int kSenders = 50;
constexpr int kRounds = 3;  // traps per sender

std::string LastArc(const std::string& oid) { return oid.substr(oid.rfind('.') + 1); }

// The sender number a received trap names in every field that carries one;
// -1 when the fields disagree.
int SenderOf(const test::Bytes& datagram, int& version) {
  const auto tree = test::ParseBer(datagram);
  if (!tree || tree->children.size() < 3) return -1;
  version = static_cast<int>(tree->at(0).integer());
  if (version == 0) {  // community "c<i>", enterprise ...100.<i>, specific <i>
    const auto& pdu = tree->at(2);
    const std::string from_community = tree->at(1).text().substr(1);
    if (LastArc(pdu.at(0).oid()) != from_community) return -1;
    if (std::to_string(pdu.at(3).integer()) != from_community) return -1;
    if (pdu.at(2).integer() != 6) return -1;
    return std::stoi(from_community);
  }
  if (version == 1) {  // trap OID ...200.<i>
    if (tree->at(1).text() != "public") return -1;
    return std::stoi(LastArc(tree->at(2).at(3).at(1).at(1).oid()));
  }
  // version 3: user "u<i>", trap OID ...300.<i>
  const auto usm = test::ParseBer(tree->at(2).value);
  if (!usm) return -1;
  const std::string from_user = usm->at(3).text().substr(1);
  const auto& pdu = tree->at(3).at(2);
  if (LastArc(pdu.at(3).at(1).at(1).oid()) != from_user) return -1;
  return std::stoi(from_user);
}

TEST(SnmpSendersTest, FiftySendersSharingOneAgentKeepTheirOwnSettings) {
  test::UdpProbe ports[2];
  TsaSNMPAgent agent;
  std::vector<std::string> failures(kSenders);
  std::vector<std::thread> senders;
  std::latch start(kSenders);  // all senders begin together
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        TrapSequence trap;
        trap.version = i % 3 + 1;
        trap.local_port = 0;
        trap.remote_host = "127.0.0.1";
        trap.trap_port = std::to_string(ports[i % 2].port());
        trap.local_engine_id = "0x8000df770473656e64657273";
        const std::string n = std::to_string(i);
        if (trap.version == 1) {
          trap.community = "c" + n;
          trap.enterprise = "1.3.6.1.4.1.57207.100." + n;
          trap.trap_oid = "6." + n;
        } else if (trap.version == 2) {
          trap.trap_oid = "1.3.6.1.4.1.57207.200." + n;
        } else {
          trap.user = "u" + n;
          trap.password = "maplesyrup";
          trap.trap_oid = "1.3.6.1.4.1.57207.300." + n;
        }
        for (int round = 0; round < kRounds; ++round) RunTrapSequence(agent, trap);
      } catch (const std::exception& e) {
        failures[static_cast<std::size_t>(i)] = e.what();
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  for (int i = 0; i < kSenders; ++i) {
    EXPECT_EQ(failures[static_cast<std::size_t>(i)], "") << "sender " << i;
  }

  std::map<int, int> arrivals;
  for (int received = 0; received < kSenders * kRounds; ++received) {
    pollfd fds[2] = {{ports[0].fd(), POLLIN, 0}, {ports[1].fd(), POLLIN, 0}};
    ASSERT_GT(poll(fds, 2, 10000), 0) << "only " << received << " traps arrived";
    const int which = (fds[0].revents & POLLIN) ? 0 : 1;
    const auto datagram = ports[which].Receive();
    ASSERT_TRUE(datagram);
    int version = -1;
    const int sender = SenderOf(datagram->bytes, version);
    ASSERT_GE(sender, 0) << "a trap mixes the settings of two senders";
    EXPECT_EQ(sender % 2, which) << "trap of sender " << sender << " reached the wrong port";
    EXPECT_EQ(sender % 3, version == 3 ? 2 : version) << "sender " << sender;
    ++arrivals[sender];
  }
  EXPECT_EQ(arrivals.size(), static_cast<std::size_t>(kSenders));
  for (const auto& [sender, count] : arrivals) EXPECT_EQ(count, kRounds) << "sender " << sender;
}

}  // namespace
}  // namespace ostrel::snmp

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ostrel::snmp::test::EmbeddedEngineEnvironment);
  return RUN_ALL_TESTS();
}
