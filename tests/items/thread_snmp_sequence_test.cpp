// ThreadSNMP's calls on the agent, read back from a recording stub engine:
// the exact sequence for each version, what is sent for an empty community
// or enterprise, which failures count and the result texts.
#include <gtest/gtest.h>

#include "alarms/thread_snmp.h"
#include "snmp/sa_engine_loader.h"
#include "tests/items/item_runner.h"

namespace ostrel::items_test {
namespace {

using alarms::ThreadSNMP;

// Defaults give a version 2 item with empty community and enterprise; user and password matter
// only for version 3, as the last test shows.
struct TrapArgs {
  int version = 2;
  std::string community;
  std::string enterprise;
  std::string user = "md5user";
  std::string password = "maplesyrup";
};

// Every item gets the same addresses, ports 1161 and 1162, trap OID and engine id "eng", so only
// the version and the four strings in t change what the journal shows.
std::unique_ptr<ThreadSNMP> MakeTrap(snmp::TsaSNMPAgent* agent, const TrapArgs& t) {
  return std::make_unique<ThreadSNMP>(agent, "127.0.0.1", 1161, 1162, "1.3.6.1.4.1.57207.1", "eng",
                                      "127.0.0.1", t.version, t.user, t.password, t.community,
                                      t.enterprise);
}

const std::string kLocal = "set 2=0; set 3=eng; set 4=127.0.0.1; set 5=1161; set 2=1; get 12; ";
// The send for versions 1 and 2c names the destination and trap OID; kSendV3 adds the user and
// password.
const std::string kSend = "do 5(127.0.0.1,1.3.6.1.4.1.57207.1)";
const std::string kSendV3 = "do 4(127.0.0.1,1.3.6.1.4.1.57207.1,md5user,maplesyrup)";

class ThreadSnmpSequence : public ::testing::Test {
 protected:
  // Every expected journal assumes the recording stub, so the suite stops here with the loader's
  // text unless the in-memory engine was the one loaded.
  static void SetUpTestSuite() {
    const snmp::EngineLoadResult loaded = snmp::LoadSnmpEngine("");
    ASSERT_EQ(loaded.source, snmp::EngineSource::kMemory) << loaded.text;
  }
  static void TearDownTestSuite() { snmp::UnloadSnmpEngine(); }
  // Each row compares only its own calls, so reading the journal also empties it; this first read
  // drops whatever the new agent recorded.
  void SetUp() override {
    agent_ = std::make_unique<snmp::TsaSNMPAgent>();
    Journal();  // the component's own start-up calls
  }
  // Turns off any failure the failure test injected before the agent is released.
  void TearDown() override {
    agent_->Config("stub.fail=none");
    agent_.reset();
  }
  std::string Journal() { return agent_->Config("stub.journal"); }

  std::unique_ptr<snmp::TsaSNMPAgent> agent_;
};

// An empty community or enterprise leaves out its "do 1" call; 2c never sends an enterprise, and
// version 3 sends neither but passes user and password to "do 4".
TEST_F(ThreadSnmpSequence, EachVersionDrivesTheAgentInTheSpecifiedOrder) {
  const struct {
    const char* name;
    TrapArgs trap;
    std::string calls;
  } rows[] = {
      {"v1_full",
       {1, "alpha", "1.3.6.1.4.1.9"},
       kLocal +
           "set 11=1; do 3(); do 1(TrapPort=1162); do 1(TrapCommunity=alpha); "
           "do 1(TrapEnterprise=1.3.6.1.4.1.9); " +
           kSend},
      {"v1_empty_community_and_enterprise",
       {1, "", ""},
       kLocal + "set 11=1; do 3(); do 1(TrapPort=1162); " + kSend},
      {"v2c_with_community",
       {2, "alpha", "1.3.6.1.4.1.9"},
       kLocal + "set 11=2; do 3(); do 1(TrapPort=1162); do 1(TrapCommunity=alpha); " + kSend},
      {"v2c_engine_default_community",
       {2, "", ""},
       kLocal + "set 11=2; do 3(); do 1(TrapPort=1162); " + kSend},
      {"v3",
       {3, "alpha", "1.3.6.1.4.1.9"},
       kLocal + "set 11=3; do 3(); do 1(TrapPort=1162); " + kSendV3},
      // User and password are kept for version 3 only, so another value sends
      // a version 3 trap without them.
      {"other_version_is_v3_without_user",
       {7, "", ""},
       kLocal + "set 11=3; do 3(); do 1(TrapPort=1162); do 4(127.0.0.1,1.3.6.1.4.1.57207.1,,)"},
  };
  ItemRunner runner;
  for (const auto& row : rows) {
    // Every row runs a new item on the same agent, so the journal read at the row's end holds that
    // item's calls only.
    const Outcome o = runner.Run(MakeTrap(agent_.get(), row.trap));
    EXPECT_TRUE(o.succeeded) << row.name << " status " << int(o.status) << " " << o.status_message
                             << " done " << o.done;
    EXPECT_EQ(o.status_text, "Sent") << row.name;
    EXPECT_EQ(o.result_message, "[SNMP Alarm Sent Succeed]") << row.name;
    EXPECT_EQ(Journal(), row.calls) << row.name;
  }
}

// A failed "do 3" changes nothing; a config failure stops at the first "do 1", so no send follows;
// a send failure comes after the full sequence. The error text is "[host:1161 ... Error:<code>:
// <message>]" with the stub's code 7.
TEST_F(ThreadSnmpSequence, FailuresOfTheLocalSettingsAreIgnoredOthersAreTheResult) {
  const struct {
    const char* fail;
    bool succeeded;
    std::string result;
    std::string calls;
  } rows[] = {
      {"activate", true, "[SNMP Alarm Sent Succeed]",
       kLocal + "set 11=2; do 3(); do 1(TrapPort=1162); " + kSend},
      {"config", false, "[127.0.0.1:1161 SNMP Alarm Sent Error:7: stub refused config]",
       kLocal + "set 11=2; do 3(); do 1(TrapPort=1162)"},
      {"send", false, "[127.0.0.1:1161 SNMP Alarm Sent Error:7: stub refused send]",
       kLocal + "set 11=2; do 3(); do 1(TrapPort=1162); " + kSend},
  };
  ItemRunner runner;
  for (const auto& row : rows) {
    // The failure mode is set before each item runs and stays until the next row or TearDown.
    agent_->Config(std::string("stub.fail=") + row.fail);
    const Outcome o = runner.Run(MakeTrap(agent_.get(), TrapArgs{}));
    EXPECT_EQ(o.succeeded, row.succeeded)
        << row.fail << " status " << int(o.status) << " " << o.status_message << " done " << o.done;
    EXPECT_EQ(o.status_text, row.succeeded ? "Sent" : "Error") << row.fail;
    EXPECT_EQ(o.result_message, row.result) << row.fail;
    EXPECT_EQ(Journal(), row.calls) << row.fail;
  }
}

// Without an agent, no call is recorded; the code -1 and the creation text come from the component
// itself.
TEST_F(ThreadSnmpSequence, WithoutAnAgentTheItemFailsWithTheComponentsCreationError) {
  ItemRunner runner;
  const Outcome o = runner.Run(MakeTrap(nullptr, TrapArgs{}));
  EXPECT_FALSE(o.succeeded);
  EXPECT_EQ(o.status_text, "Error");
  EXPECT_EQ(o.result_message,
            "[127.0.0.1:1161 SNMP Alarm Sent Error:-1: SNMPAgent: Error creating component]");
}

// Only construction is tested: User and Password stay empty unless the version is 3, and nothing
// has run, so Succeeded is false and ResultMessage is empty.
TEST_F(ThreadSnmpSequence, UserAndPasswordAreKeptOnlyForVersionThree) {
  for (int version : {1, 2, 3}) {
    TrapArgs t;
    t.version = version;
    auto item = MakeTrap(agent_.get(), t);
    EXPECT_EQ(item->User, version == 3 ? "md5user" : "") << version;
    EXPECT_EQ(item->Password, version == 3 ? "maplesyrup" : "") << version;
    EXPECT_FALSE(item->Succeeded);
    EXPECT_EQ(item->ResultMessage, "");
  }
  EXPECT_EQ(Journal(), "");  // building an item does not touch the agent
}

}  // namespace
}  // namespace ostrel::items_test
