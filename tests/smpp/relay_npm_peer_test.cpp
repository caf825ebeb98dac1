// The relay against a real SMPP server: the npm package `smpp`, started here
// on 127.0.0.1 and a free port (tests/peers/smpp/smsc.js), answering with
// chosen statuses and reporting every PDU it received.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "smpp/smsc_relay_smpp.h"
#include "tests/smpp/peer_process.h"
#include "tests/smpp/watchdog.h"

namespace ostrel::smpp {
namespace {

using namespace std::chrono_literals;

// When OSTREL_TEST_SOURCE_DIR is unset this falls back to the working directory, so the peer is
// then found only when the test runs from the source root.
std::string PeerDir() {
  const char* root = std::getenv("OSTREL_TEST_SOURCE_DIR");
  return std::string(root ? root : ".") + "/tests/peers/smpp";
}

// Starts the peer and reads its port; 0 when it did not come up.
int StartPeer(testing::PeerProcess& peer) {
  std::string line;
  if (!peer.Started() || !peer.ReadLine(line)) return 0;
  const size_t at = line.find("\"port\":");
  // The first output line must hold "port": followed by digits. atoi starts 7 characters past the
  // match, just after the colon, so {"port":40123} gives 40123, and a line without the key gives
  // 0.
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 7);
}

std::vector<std::string> ReadRecords(testing::PeerProcess& peer, size_t count) {
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < count && peer.ReadLine(line)) lines.push_back(line);
  return lines;
}

bool Has(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

TEST(SmscRelayNpmPeer, ConnectBindSubmitUnbindDisconnect) {
  testing::Watchdog dog(60s);
  // The numeric arguments are statuses the peer answers with. The second test shows the first
  // coming back from Bind and the second from SubmitMessage.
  testing::PeerProcess peer(PeerDir(), {"node", "smsc.js", "0", "0", "0"});
  const int port = StartPeer(peer);
  ASSERT_GT(port, 0) << "the npm smpp peer did not start; run scripts/setup";

  TtcSMSCRelaySMPP relay;
  relay.SetResponseTimeOut(10000);
  ASSERT_EQ(relay.Connect("127.0.0.1", port), 0);
  // 0x34 is the interface version, which the peer records as 52. "4470" becomes address_range.
  ASSERT_EQ(relay.Bind("ostrel", "secret", 1, 1, "", 1, 0x34, "4470"), 0);
  std::string id;
  // The text mixes default-table characters with the euro sign and brackets, which need escapes
  // into the extension table, so the recorded message checks both.
  ASSERT_EQ(relay.SubmitMessage("447700900123", 1, 1, "4470", 5, 0,
                                u"host1 Kernel Error disk \u20AC[90%] full @ \u00E9\u00C7",
                                et7BitText, "", 0x0001, id),
            0);
  EXPECT_EQ(id, "msg-1");
  EXPECT_EQ(relay.Unbind(), 0);
  relay.Disconnect();
  EXPECT_EQ(relay.State(), kRelayIdle);

  // The peer prints one record per received PDU after its port line. Three are read here: bind,
  // submit and unbind.
  const auto lines = ReadRecords(peer, 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Has(lines[0], "\"command\":\"bind_transmitter\"")) << lines[0];
  EXPECT_TRUE(Has(lines[0], "\"system_id\":\"ostrel\"")) << lines[0];
  EXPECT_TRUE(Has(lines[0], "\"password\":\"secret\"")) << lines[0];
  EXPECT_TRUE(Has(lines[0], "\"interface_version\":52")) << lines[0];
  EXPECT_TRUE(Has(lines[0], "\"address_range\":\"4470\"")) << lines[0];
  EXPECT_TRUE(Has(lines[1], "\"command\":\"submit_sm\"")) << lines[1];
  EXPECT_TRUE(Has(lines[1], "\"destination_addr\":\"447700900123\"")) << lines[1];
  EXPECT_TRUE(Has(lines[1], "\"source_addr\":\"4470\"")) << lines[1];
  EXPECT_TRUE(Has(lines[1], "\"source_addr_ton\":5")) << lines[1];
  EXPECT_TRUE(Has(lines[1], "\"registered_delivery\":1")) << lines[1];
  EXPECT_TRUE(Has(lines[1], "\"data_coding\":0")) << lines[1];
  // The peer's own GSM 03.38 decoder reads our septets back to the same text.
  EXPECT_TRUE(
      Has(lines[1],
          "\"message\":\"host1 Kernel Error disk \xE2\x82\xAC[90%] full @ \xC3\xA9\xC3\x87\""))
      << lines[1];
  EXPECT_TRUE(Has(lines[2], "\"command\":\"unbind\"")) << lines[2];
}

TEST(SmscRelayNpmPeer, StatusesChosenByThePeerComeBackAsResults) {
  testing::Watchdog dog(60s);
  {
    testing::PeerProcess peer(PeerDir(), {"node", "smsc.js", "13", "0", "0"});
    const int port = StartPeer(peer);
    ASSERT_GT(port, 0);
    TtcSMSCRelaySMPP relay;
    ASSERT_EQ(relay.Connect("127.0.0.1", port), 0);
    // The status the peer was started with comes back unchanged as Bind's result.
    EXPECT_EQ(relay.Bind("ostrel", "wrong", 1, 1, "", 1, 0x34, ""), 13);
    EXPECT_EQ(relay.Unbind(), 0);  // not bound: nothing sent
    relay.Disconnect();
    const auto lines = ReadRecords(peer, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Has(lines[0], "bind_transmitter"));
  }
  {
    testing::PeerProcess peer(PeerDir(), {"node", "smsc.js", "0", "69", "0"});
    const int port = StartPeer(peer);
    ASSERT_GT(port, 0);
    TtcSMSCRelaySMPP relay;
    ASSERT_EQ(relay.Connect("127.0.0.1", port), 0);
    ASSERT_EQ(relay.Bind("ostrel", "secret", 1, 1, "", 1, 0x34, ""), 0);
    // id starts as "stale" so the failed submit is seen to clear it.
    std::string id = "stale";
    EXPECT_EQ(relay.SubmitMessage("1", 1, 1, "2", 1, 1, u"x", et7BitText, "", 1, id), 69);
    EXPECT_EQ(id, "");
    EXPECT_EQ(relay.Unbind(), 0);
    relay.Disconnect();
    // Bind, the refused submit and unbind each reach the peer, which gives three records.
    EXPECT_EQ(ReadRecords(peer, 3).size(), 3u);
  }
}

}  // namespace
}  // namespace ostrel::smpp
