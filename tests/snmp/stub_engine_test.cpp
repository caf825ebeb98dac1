// Failure rows of the component's creation, each in a program of its own
// whose embedded engine is a stub (or no engine at all). OSTREL_STUB_ROW:
// 0 no resource, 1 SNMPAgent_Create returns 0, 2 the entry points exist only
// in another case, 3 only SNMPAgent_Create and SNMPAgent_Destroy exist.
#include <gtest/gtest.h>

#include "snmp/sa_engine_loader.h"
#include "snmp/sa_snmp_agent.h"

namespace ostrel::snmp {
namespace {

class SnmpStubEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { result_ = LoadSnmpEngine(""); }
  void TearDown() override { UnloadSnmpEngine(); }
  EngineLoadResult result_;
};

#if OSTREL_STUB_ROW == 3

TEST_F(SnmpStubEngineTest, MissingEntryPointsMakeOperationsDoNothing) {
  ASSERT_EQ(result_.source, EngineSource::kMemory) << result_.text;
  EXPECT_EQ(EngineEntryPoints().Set, nullptr);
  EXPECT_EQ(EngineEntryPoints().Get, nullptr);
  EXPECT_EQ(EngineEntryPoints().Do, nullptr);
  TsaSNMPAgent agent;
  EXPECT_NE(agent.Handle(), nullptr);
  EXPECT_NO_THROW(agent.SetActive(true));
  EXPECT_NO_THROW(agent.SetLocalPort(1161));
  EXPECT_NO_THROW(agent.SetSNMPVersion(9));
  EXPECT_EQ(agent.LocalPort(), 0);
  EXPECT_EQ(agent.LocalEngineId(), "");
  EXPECT_EQ(agent.LocalHost(), "");
  EXPECT_EQ(agent.GetProperty12(), 0);
  EXPECT_EQ(agent.Config("TrapPort=162"), "");
  EXPECT_NO_THROW(agent.Reset());
  EXPECT_NO_THROW(agent.SendTrap("127.0.0.1", "1.3.6.1"));
  EXPECT_NO_THROW(agent.SendTrapV3("127.0.0.1", "1.3.6.1", "u", "p"));
}

#else

TEST_F(SnmpStubEngineTest, CreatingTheComponentFails) {
#if OSTREL_STUB_ROW == 0
  EXPECT_EQ(result_.source, EngineSource::kNone);
  EXPECT_EQ(result_.text, "The resource SAENGINE6_SNMPAGENT_DTA is missing.");
#else
  EXPECT_EQ(result_.source, EngineSource::kMemory) << result_.text;
#endif
  try {
    TsaSNMPAgent agent;
    FAIL() << "the component was created";
  } catch (const EsaSNMPAgent& e) {
    EXPECT_EQ(e.Code(), -1);
    EXPECT_STREQ(e.what(), "-1: SNMPAgent: Error creating component");
  }
}

#endif

}  // namespace
}  // namespace ostrel::snmp
