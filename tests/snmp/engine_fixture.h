// Loads the engine embedded in the test program once for the whole program
// and unloads it at the end, as the programs do around their main object.
#pragma once

#include <gtest/gtest.h>

#include "snmp/sa_engine_loader.h"

namespace ostrel::snmp::test {

class EmbeddedEngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const EngineLoadResult result = LoadSnmpEngine("");
    ASSERT_EQ(result.source, EngineSource::kMemory) << result.text;
  }
  void TearDown() override { EXPECT_TRUE(UnloadSnmpEngine()); }
};

}  // namespace ostrel::snmp::test
