// ThreadSNMP through the embedded engine to a real snmptrapd: versions 1, 2c
// and 3, the configured community on 2c, and many items on one agent at once
// without mixing their settings.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "alarms/thread_snmp.h"
#include "tests/items/item_runner.h"
#include "tests/smpp/watchdog.h"
#include "tests/snmp/engine_fixture.h"
#include "tests/snmp/snmptrapd_peer.h"

namespace ostrel::items_test {
namespace {

using namespace std::chrono_literals;
using alarms::ThreadSNMP;
using snmp::test::SnmptrapdPeer;

// The items pass this engine id and createUser binds md5user to it, so version 3 traps from the
// items authenticate at the receiver.
const char kEngineId[] = "0x8000df7704746573742d39";  // "test-9" in the text format

// Only "alarmers" and "beta" are accepted for versions 1 and 2c: a trap with
// the engine's default community would be dropped.
std::string ReceiverConfig() {
  return std::string(
             "authCommunity log alarmers\n"
             "authCommunity log beta\n"
             "createUser -e ") +
         kEngineId +
         " md5user MD5 maplesyrup\n"
         "authUser log md5user\n";
}

class ThreadSnmpTrapd : public ::testing::Test {
 protected:
  // One receiver serves the whole suite; if it cannot start, the error text is kept and each test
  // fails in SetUp with it.
  static void SetUpTestSuite() {
    try {
      receiver_ = std::make_unique<SnmptrapdPeer>(ReceiverConfig());
    } catch (const std::exception& e) {
      start_error_ = e.what();
    }
  }
  static void TearDownTestSuite() { receiver_.reset(); }
  void SetUp() override { ASSERT_TRUE(receiver_) << start_error_; }

  // Local port 0 and the receiver's port as the destination; the default password matches the one
  // createUser gives md5user.
  std::unique_ptr<ThreadSNMP> MakeTrap(int version, const std::string& community,
                                       const std::string& enterprise, const std::string& oid,
                                       const std::string& password = "maplesyrup") {
    return std::make_unique<ThreadSNMP>(&agent_, "127.0.0.1", 0, receiver_->port(), oid, kEngineId,
                                        "127.0.0.1", version, "md5user", password, community,
                                        enterprise);
  }

  // The receiver's line must start with "TRAP|" and contain text; an empty result means no such
  // line arrived.
  std::optional<std::string> TrapWith(const std::string& text) {
    return receiver_->WaitForLine([&](const std::string& line) {
      return line.rfind("TRAP|", 0) == 0 && line.find(text) != std::string::npos;
    });
  }

  static std::unique_ptr<SnmptrapdPeer> receiver_;
  static std::string start_error_;
  snmp::TsaSNMPAgent agent_;
  smpp::testing::Watchdog dog_{90s, "ThreadSNMP snmptrapd test"};
};

std::unique_ptr<SnmptrapdPeer> ThreadSnmpTrapd::receiver_;
std::string ThreadSnmpTrapd::start_error_;

// The line's second field is 0 for v1, 1 for 2c and 3 for v3; v1 shows community, enterprise and
// the oid "6.3" split as "6|.3", while v3 shows the user where the community goes.
TEST_F(ThreadSnmpTrapd, EachVersionArrivesWithItsCommunityOrUser) {
  const struct {
    int version;
    const char* community;
    const char* enterprise;
    const char* oid;
    std::string starts;  // the receiver's line up to the agent address
  } rows[] = {
      {1, "alarmers", "1.3.6.1.4.1.57207.9", "6.3", "TRAP|0|alarmers|.1.3.6.1.4.1.57207.9|6|.3|"},
      {2, "alarmers", "", "1.3.6.1.4.1.57207.9.2", "TRAP|1|alarmers|"},
      {3, "", "", "1.3.6.1.4.1.57207.9.3", "TRAP|3|md5user|"},
  };
  ItemRunner runner;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    const Outcome o = runner.Run(MakeTrap(row.version, row.community, row.enterprise, row.oid));
    EXPECT_TRUE(o.succeeded);
    EXPECT_EQ(o.status_text, "Sent");
    EXPECT_EQ(o.result_message, "[SNMP Alarm Sent Succeed]");
    // A v1 line is found by its prefix, since its OID is split into fields; 2c and v3 lines are
    // found by their full trap OID, then their prefix is checked.
    const auto line =
        row.version == 1 ? TrapWith(row.starts) : TrapWith(std::string("OID: .") + row.oid);
    ASSERT_TRUE(line) << "no trap arrived";
    EXPECT_EQ(line->rfind(row.starts, 0), 0u) << *line;
  }
}

// With an empty destination host, the text starts "[:161": nothing before the colon, then the
// local port 161. The code and message after it can vary, so only the prefix and the closing
// bracket are checked.
TEST_F(ThreadSnmpTrapd, AFailedSendNamesTheDestinationAndTheLocalPort) {
  ItemRunner runner;
  auto item =
      std::make_unique<ThreadSNMP>(&agent_, "", 161, receiver_->port(), "1.3.6.1.4.1.57207.9.4", "",
                                   "127.0.0.1", 2, "", "", "alarmers", "");
  const Outcome o = runner.Run(std::move(item));
  EXPECT_FALSE(o.succeeded);
  EXPECT_EQ(o.status_text, "Error");
  EXPECT_EQ(o.result_message.rfind("[:161 SNMP Alarm Sent Error:", 0), 0u) << o.result_message;
  EXPECT_EQ(o.result_message.back(), ']');
}

TEST_F(ThreadSnmpTrapd, ItemsSharingTheAgentNeverMixTheirSettings) {
  // Version 1 with one community and version 2c with another, all at once:
  // a sequence that slipped into another would send a trap with the wrong
  // version, community or trap OID, or none at all.
  ItemRunner runner;
  // Up to 8 items run at once on one agent, with 40 queued, alternating v1 and 2c.
  runner.pool.SetMaxPooled(8);
  constexpr int kItems = 40;
  for (int i = 0; i < kItems; ++i) {
    if (i % 2 == 0) {
      runner.Schedule(MakeTrap(1, "alarmers", "1.3.6.1.4.1.57207.10", "6." + std::to_string(i)));
    } else {
      runner.Schedule(MakeTrap(2, "beta", "", "1.3.6.1.4.1.57207.11." + std::to_string(i)));
    }
  }
  ASSERT_TRUE(runner.Wait());
  for (const auto& [id, o] : runner.outcomes) EXPECT_TRUE(o.succeeded) << o.result_message;

  std::set<int> seen;
  const auto last = receiver_->WaitForLine([&](const std::string& line) {
    if (line.rfind("TRAP|0|alarmers|.1.3.6.1.4.1.57207.10|6|.", 0) == 0) {
      // 41 is the length of "TRAP|0|alarmers|.1.3.6.1.4.1.57207.10|6|.", so atoi reads the item
      // index i and stops at the next '|'.
      seen.insert(std::atoi(line.c_str() + 41));
    } else if (line.rfind("TRAP|1|beta|", 0) == 0) {
      const size_t at = line.find("OID: .1.3.6.1.4.1.57207.11.");
      // 27 is the length of "OID: .1.3.6.1.4.1.57207.11.", so atoi reads the odd item's index.
      if (at != std::string::npos) seen.insert(std::atoi(line.c_str() + at + 27));
    } else if (line.find("57207.10") != std::string::npos ||
               line.find("57207.11") != std::string::npos) {
      ADD_FAILURE() << "a mixed trap: " << line;
    }
    // The set ignores repeated indices, so the wait ends only once all 40 distinct traps have
    // arrived.
    return static_cast<int>(seen.size()) == kItems;
  });
  EXPECT_TRUE(last) << seen.size() << " of " << kItems << " traps arrived";
  for (int i = 0; i < kItems; ++i) {
    const bool expect_v1 = i % 2 == 0;
    EXPECT_TRUE(seen.count(i)) << "trap " << i << (expect_v1 ? " (v1)" : " (v2c)");
  }
}

}  // namespace
}  // namespace ostrel::items_test

// The embedded engine environment is set up before any suite runs; gtest takes ownership of the
// object passed here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ostrel::snmp::test::EmbeddedEngineEnvironment);
  return RUN_ALL_TESTS();
}
