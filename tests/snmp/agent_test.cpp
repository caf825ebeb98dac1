// The agent component over the real engine embedded in this program: defaults,
// properties, Config and Reset, engine errors as exceptions, the local port,
// and the exact bytes of version 1, 2c and 3 traps seen through OnPacketTrace.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "snmp/sa_snmp_agent.h"
#include "snmp/trap_sequence.h"
#include "tests/snmp/ber_reader.h"
#include "tests/snmp/engine_fixture.h"
#include "tests/snmp/test_bytes.h"
#include "tests/snmp/udp_probe.h"

namespace ostrel::snmp {
namespace {

using test::Bytes;
using test::Cat;
using test::Hex;
using test::Text;
using test::Tlv;

// One OnPacketTrace call. For a sent trap, SentPacket expects direction 1, the destination address
// and the probe's port.
struct Trace {
  Bytes packet;
  int direction = 0;
  std::string address;
  int port = 0;
};

// Each test gets a fresh agent, a UDP probe to receive traps, and the list of every packet the
// agent traced.
class SnmpAgentTest : public ::testing::Test {
 protected:
  SnmpAgentTest() {
    agent_.OnPacketTrace = [this](TsaSNMPAgent& sender, const std::string& packet, int direction,
                                  const std::string& address, int port) {
      // The check proves the handler is called with the fixture's own agent as sender.
      EXPECT_EQ(&sender, &agent_);
      traces_.push_back(Trace{Bytes(packet.begin(), packet.end()), direction, address, port});
    };
  }

  // Builds a trap aimed at the probe on 127.0.0.1. local_port 0 leaves the source port to the
  // system, and trap_port is passed as text.
  TrapSequence Trap(int version, const std::string& oid) const {
    TrapSequence trap;
    trap.version = version;
    trap.local_port = 0;
    trap.trap_port = std::to_string(probe_.port());
    trap.remote_host = "127.0.0.1";
    trap.trap_oid = oid;
    return trap;
  }

  // The traced packet of the one trap sent, after checking it is what arrived.
  Bytes SentPacket() {
    // Exactly one trace is expected. The traced bytes must equal what the probe received, so the
    // trace shows what actually went out.
    EXPECT_EQ(traces_.size(), 1u);
    if (traces_.empty()) return Bytes();
    const auto received = probe_.Receive();
    EXPECT_TRUE(received) << "the trap did not arrive";
    if (received) {
      EXPECT_EQ(received->bytes, traces_.back().packet);
    }
    EXPECT_EQ(traces_.back().direction, 1);
    EXPECT_EQ(traces_.back().address, "127.0.0.1");
    EXPECT_EQ(traces_.back().port, probe_.port());
    return traces_.back().packet;
  }

  TsaSNMPAgent agent_;
  test::UdpProbe probe_;
  std::vector<Trace> traces_;
};

// The raw TimeTicks TLV of a packet (the only variable part of v1 and v2c).
Bytes UpTimeOf(const test::BerNode& node) {
  // Searches depth first and returns the first match as its whole TLV. An empty result means there
  // is none.
  if (node.tag == 0x43) return node.raw;
  for (const auto& child : node.children) {
    Bytes found = UpTimeOf(child);
    if (!found.empty()) return found;
  }
  return Bytes();
}

TEST_F(SnmpAgentTest, NewAgentHasTheConstructorsValues) {
  EXPECT_NE(agent_.Handle(), nullptr);
  EXPECT_EQ(agent_.LocalPort(), 161);
  EXPECT_EQ(agent_.LocalEngineId(), "");
  EXPECT_EQ(agent_.LocalHost(), "");
  EXPECT_EQ(agent_.GetProperty12(), 0);
  // Config with a bare name replies with the current value without changing it.
  EXPECT_EQ(agent_.Config("TrapPort"), "162");
  EXPECT_EQ(agent_.Config("TrapCommunity"), "public");
  EXPECT_EQ(agent_.Config("TrapEnterprise"), "1.3.6.1.4.1.57207");
  EXPECT_EQ(agent_.Config("AuthProtocol"), "MD5");
}

TEST_F(SnmpAgentTest, LocalSettingsReadBackExactly) {
  // The ID holds NUL octets, so it is built with an explicit length; the size check proves it was
  // not cut at the first NUL.
  const std::string id("\x80\x00\x00\x00\x01\x00\x02", 7);
  agent_.SetLocalEngineId(id);
  EXPECT_EQ(agent_.LocalEngineId(), id);
  EXPECT_EQ(agent_.LocalEngineId().size(), 7u);
  agent_.SetLocalHost("127.0.0.1");
  EXPECT_EQ(agent_.LocalHost(), "127.0.0.1");
  agent_.SetLocalPort(1161);
  EXPECT_EQ(agent_.LocalPort(), 1161);
}

// Names match without regard to case ("trapport"). Replies show the stored form: a leading dot is
// dropped from the enterprise and "sha" becomes "SHA". An empty community is accepted.
TEST_F(SnmpAgentTest, ConfigRepliesWithTheValueAndResetRestoresTrapDefaults) {
  const struct {
    const char* setting;
    const char* reply;
  } rows[] = {
      {"TrapPort=1162", "1162"},
      {"trapport=65535", "65535"},
      {"TrapCommunity=tarvik", "tarvik"},
      {"TrapCommunity=", ""},
      {"TrapEnterprise=.1.3.6.1.4.1.9", "1.3.6.1.4.1.9"},
      {"AuthProtocol=sha", "SHA"},
  };
  for (const auto& row : rows) EXPECT_EQ(agent_.Config(row.setting), row.reply) << row.setting;
  agent_.Reset();
  EXPECT_EQ(agent_.Config("TrapPort"), "162");
  EXPECT_EQ(agent_.Config("TrapCommunity"), "public");
  EXPECT_EQ(agent_.Config("TrapEnterprise"), "1.3.6.1.4.1.57207");
  // Reset restores only trap settings, so the AuthProtocol set above survives it.
  EXPECT_EQ(agent_.Config("AuthProtocol"), "SHA");  // not a trap default
}

// Every failure comes back as EsaSNMPAgent "<code>: <engine text>".
void ExpectEngineError(const std::function<void()>& call, int code, const std::string& text_part,
                       const std::string& secret = std::string()) {
  // ADD_FAILURE is reached only when the call returns normally; an exception of another type is
  // not caught here and fails the test on its own.
  try {
    call();
    ADD_FAILURE() << "no exception, expected code " << code;
  } catch (const EsaSNMPAgent& e) {
    EXPECT_EQ(e.Code(), code) << e.what();
    const std::string message = e.what();
    // rfind from position 0 checks that the message starts with "<code>: ".
    EXPECT_EQ(message.rfind(std::to_string(code) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(text_part), std::string::npos) << message;
    // A secret passed in must not appear in the message, so passwords are never echoed in errors.
    if (!secret.empty()) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
  }
}

TEST_F(SnmpAgentTest, EngineRefusalsRaiseWithCodeAndText) {
  ExpectEngineError([&] { agent_.Config("Colour=blue"); }, 106, "Unknown configuration setting");
  ExpectEngineError([&] { agent_.Config("TrapPort=0"); }, 107, "TrapPort");
  ExpectEngineError([&] { agent_.Config("TrapPort=65536"); }, 107, "TrapPort");
  // A leading space in the value is rejected, not trimmed.
  ExpectEngineError([&] { agent_.Config("TrapPort= 162"); }, 107, "TrapPort");
  ExpectEngineError([&] { agent_.Config("TrapEnterprise=1.3.x"); }, 107, "TrapEnterprise");
  ExpectEngineError([&] { agent_.Config("AuthProtocol=SHA256"); }, 107, "AuthProtocol");
  ExpectEngineError([&] { agent_.SetSNMPVersion(4); }, 103, "not 1, 2 or 3");
  ExpectEngineError([&] { agent_.SetLocalPort(70000); }, 103, "outside 0 to 65535");

  agent_.SetSNMPVersion(2);
  ExpectEngineError([&] { agent_.SendTrap("127.0.0.1", "1.3.x"); }, 108, "Invalid trap OID");
  // SendTrap and SendTrapV3 each fit only their version: a version 2 agent refuses SendTrapV3 with
  // 113, and a version 3 agent refuses SendTrap with the same code.
  ExpectEngineError([&] { agent_.SendTrap("", "1.3.6.1"); }, 109, "destination is empty");
  ExpectEngineError([&] { agent_.SendTrapV3("127.0.0.1", "1.3.6.1", "u", "maplesyrup"); }, 113,
                    "needs SNMP version 3");
  agent_.SetSNMPVersion(1);
  ExpectEngineError([&] { agent_.SendTrap("127.0.0.1", "7.1"); }, 108, "GenericTrap.SpecificTrap");

  agent_.SetSNMPVersion(3);
  ExpectEngineError([&] { agent_.SendTrap("127.0.0.1", "1.3.6.1"); }, 113, "use SendTrapV3");
  ExpectEngineError([&] { agent_.SendTrapV3("127.0.0.1", "1.3.6.1", "user", "s3cr3t!"); }, 110,
                    "at least 8 characters", "s3cr3t!");
  ExpectEngineError([&] { agent_.SendTrapV3("127.0.0.1", "1.3.6.1", "", "maplesyrup"); }, 111,
                    "user name");
  // A three-octet engine ID is outside 5 to 32 octets, so the v3 trap fails with 112 without
  // revealing the password.
  agent_.SetLocalEngineId("abc");
  ExpectEngineError([&] { agent_.SendTrapV3("127.0.0.1", "1.3.6.1", "u", "maplesyrup"); }, 112,
                    "5 to 32 octets", "maplesyrup");
  // None of the refused calls traced a packet.
  EXPECT_TRUE(traces_.empty());
}

TEST_F(SnmpAgentTest, UnbindableLocalPortFailsActivationButTrapsStillGoOut) {
  // The probe binds the port first, so the agent's own bind is refused with 10048. The message
  // names host:port, and GetProperty12 stays 0.
  test::UdpProbe holder;  // holds the port the agent asks for
  agent_.SetLocalHost("127.0.0.1");
  agent_.SetLocalPort(holder.port());
  ExpectEngineError([&] { agent_.SetActive(true); }, 10048,
                    "127.0.0.1:" + std::to_string(holder.port()));
  EXPECT_EQ(agent_.GetProperty12(), 0);

  agent_.Config("TrapPort=" + std::to_string(probe_.port()));
  agent_.SendTrap("127.0.0.1", "1.3.6.1.4.1.57207.1.1");
  const auto received = probe_.Receive();
  ASSERT_TRUE(received);
  // The trap still goes out, from a port other than the one held.
  EXPECT_NE(received->source_port, holder.port());
}

TEST_F(SnmpAgentTest, ActiveAgentSendsFromItsBoundPort) {
  // Once active, GetProperty12 reports the bound port and traps leave from it; after
  // SetActive(false) it returns to 0.
  const int port = test::FreeUdpPort();
  agent_.SetLocalHost("127.0.0.1");
  agent_.SetLocalPort(port);
  agent_.SetActive(true);
  EXPECT_EQ(agent_.GetProperty12(), port);
  agent_.Config("TrapPort=" + std::to_string(probe_.port()));
  agent_.SendTrap("127.0.0.1", "1.3.6.1.4.1.57207.1.1");
  const auto received = probe_.Receive();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->source_port, port);
  agent_.SetActive(false);
  EXPECT_EQ(agent_.GetProperty12(), 0);
}

TEST_F(SnmpAgentTest, HandlerFailureDoesNotReachTheEngine) {
  // A throwing trace handler must not stop the trap; the probe receiving it shows the exception
  // was contained.
  agent_.OnPacketTrace = [](TsaSNMPAgent&, const std::string&, int, const std::string&, int) {
    throw std::runtime_error("handler failed");
  };
  RunTrapSequence(agent_, Trap(2, "1.3.6.1.4.1.57207.1.1"));
  EXPECT_TRUE(probe_.Receive());
}

TEST_F(SnmpAgentTest, VersionTwoCTrapBytes) {
  RunTrapSequence(agent_, Trap(2, "1.3.6.1.4.1.57207.1.2"));
  const Bytes packet = SentPacket();
  const auto tree = test::ParseBer(packet);
  ASSERT_TRUE(tree);
  // Only the uptime TLV is copied from the packet, since it changes with time; every other octet
  // of the expected packet is fixed. Comparing ToHex strings makes a mismatch print readably.
  const Bytes uptime = UpTimeOf(*tree);
  ASSERT_FALSE(uptime.empty());
  const Bytes expected = Tlv(
      0x30,
      Cat({Hex("02 01 01"), Tlv(0x04, Text("public")),
           Tlv(0xA7,
               Cat({Hex("02 01 01 02 01 00 02 01 00"),
                    Tlv(0x30, Cat({Tlv(0x30, Cat({Hex("06 08 2b 06 01 02 01 01 03 00"), uptime})),
                                   Tlv(0x30, Hex("06 0a 2b 06 01 06 03 01 01 04 01 00"
                                                 "06 0a 2b 06 01 04 01 83 be 77 01 02"))}))}))}));
  EXPECT_EQ(test::ToHex(packet), test::ToHex(expected));
}

TEST_F(SnmpAgentTest, VersionOneTrapBytes) {
  TrapSequence trap = Trap(1, "6.5");
  trap.community = "tarvik";
  trap.enterprise = "1.3.6.1.4.1.57207.9";
  trap.local_host = "127.0.0.1";
  RunTrapSequence(agent_, trap);
  const Bytes packet = SentPacket();
  const auto tree = test::ParseBer(packet);
  ASSERT_TRUE(tree);
  const Bytes uptime = UpTimeOf(*tree);
  ASSERT_FALSE(uptime.empty());
  const Bytes expected = Tlv(
      0x30, Cat({Hex("02 01 00"), Tlv(0x04, Text("tarvik")),
                 Tlv(0xA4, Cat({Hex("06 09 2b 06 01 04 01 83 be 77 09"), Hex("40 04 7f 00 00 01"),
                                Hex("02 01 06 02 01 05"), uptime, Hex("30 00")}))}));
  EXPECT_EQ(test::ToHex(packet), test::ToHex(expected));
}

TEST_F(SnmpAgentTest, VersionOneWithoutCommunityOrEnterpriseUsesTheDefaults) {
  RunTrapSequence(agent_, Trap(1, "2"));  // generic linkDown, specific 0
  const auto tree = test::ParseBer(SentPacket());
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->at(1).text(), "public");
  EXPECT_EQ(tree->at(2).at(0).oid(), "1.3.6.1.4.1.57207");
  EXPECT_EQ(tree->at(2).at(1).value, Hex("7f 00 00 01"));  // outgoing interface
  EXPECT_EQ(tree->at(2).at(2).integer(), 2);
  EXPECT_EQ(tree->at(2).at(3).integer(), 0);
}

Bytes Hmac96(const EVP_MD* md, const Bytes& key, const Bytes& message) {
  // The full HMAC is computed and only its first 12 octets are kept.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), message.data(), message.size(), out, &length);
  return Bytes(out, out + 12);
}

TEST_F(SnmpAgentTest, VersionThreeTrapBytesForEachSecurityLevel) {
  // RFC 3414 A.3: "maplesyrup" localised to this engine ID.
  const std::string engine_id(11, '\0');
  const std::string engine_bytes = engine_id + "\x02";
  const struct {
    const char* protocol;
    const EVP_MD* md;
    const char* password;
    const char* key;
  } rows[] = {
      {"MD5", EVP_md5(), "maplesyrup", "52 6f 5e ed 9f cc e2 6f 89 64 c2 93 07 87 d8 2b"},
      {"SHA", EVP_sha1(), "maplesyrup",
       "66 95 fe bc 92 88 e3 62 82 23 5f c7 15 1f 12 84 97 b3 8f 3f"},
      {"MD5", nullptr, "", ""},
  };
  int sent = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.protocol) + (row.md ? " auth" : " noauth"));
    // Cleared per row so SentPacket sees exactly that row's single trace.
    traces_.clear();
    agent_.Config(std::string("AuthProtocol=") + row.protocol);
    TrapSequence trap = Trap(3, "1.3.6.1.4.1.57207.3.1");
    trap.local_engine_id = engine_bytes;
    trap.user = "md5user";
    trap.password = row.password;
    RunTrapSequence(agent_, trap);
    ++sent;
    const Bytes packet = SentPacket();
    const auto tree = test::ParseBer(packet);
    ASSERT_TRUE(tree);
    // The third element is an octet string whose content is itself BER, so it is parsed again.
    const auto usm = test::ParseBer(tree->at(2).value);
    ASSERT_TRUE(usm);
    // The engine time varies between runs, so its raw TLV is copied from the packet like the
    // uptime.
    const Bytes engine_time = usm->at(2).raw;
    const Bytes uptime = UpTimeOf(*tree);
    const Bytes id = Text(engine_bytes);
    const Bytes counter = Tlv(0x02, Bytes{static_cast<std::uint8_t>(sent)});  // msgID, request-id

    auto build = [&](const Bytes& auth) {
      const Bytes pdu = Tlv(
          0xA7, Cat({counter, Hex("02 01 00 02 01 00"),
                     Tlv(0x30, Cat({Tlv(0x30, Cat({Hex("06 08 2b 06 01 02 01 01 03 00"), uptime})),
                                    Tlv(0x30, Hex("06 0a 2b 06 01 06 03 01 01 04 01 00"
                                                  "06 0a 2b 06 01 04 01 83 be 77 03 01"))}))}));
      return Tlv(0x30,
                 Cat({Hex("02 01 03"),
                      Tlv(0x30, Cat({counter, Hex("02 03 00 ff e3"),
                                     row.md ? Hex("04 01 01") : Hex("04 01 00"), Hex("02 01 03")})),
                      Tlv(0x04, Tlv(0x30, Cat({Tlv(0x04, id), Hex("02 01 01"), engine_time,
                                               Tlv(0x04, Text("md5user")), Tlv(0x04, auth),
                                               Hex("04 00")}))),
                      Tlv(0x30, Cat({Tlv(0x04, id), Hex("04 00"), pdu}))}));
    };
    Bytes expected;
    // Authenticated rows are built twice: first with 12 zero octets in the authentication field,
    // then with the HMAC of that zeroed message put in its place. The row without a password gets
    // an empty field and the other flags value.
    if (row.md) {
      const Bytes zeroed = build(Bytes(12, 0));
      expected = build(Hmac96(row.md, Hex(row.key), zeroed));
    } else {
      expected = build(Bytes());
    }
    EXPECT_EQ(test::ToHex(packet), test::ToHex(expected));
  }
}

}  // namespace
}  // namespace ostrel::snmp

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ostrel::snmp::test::EmbeddedEngineEnvironment);
  return RUN_ALL_TESTS();
}
