// The engine's C interface called directly, as a careless program might:
// stale handles, unknown numbers, missing arguments. Every call answers with
// a code (and a last-error text) instead of crashing or throwing.
#include <gtest/gtest.h>

#include <string>

#include "snmp/engine/sa_engine_abi.h"
#include "snmp/sa_engine_loader.h"
#include "tests/snmp/engine_fixture.h"

namespace ostrel::snmp {
namespace {

class SnmpEngineInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = api_.Create(nullptr, nullptr, 0);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(api_.Destroy(handle_), 0);
    }
  }
  std::string LastError() const { return api_.GetLastError(handle_); }

  const SnmpEngineEntryPoints& api_ = EngineEntryPoints();
  void* handle_ = nullptr;
};

TEST_F(SnmpEngineInterfaceTest, UnknownHandlesAreRefused) {
  int stranger = 0;
  for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(&stranger)}) {
    EXPECT_EQ(api_.Set(handle, 5, 0, 1161, 0), 114);
    EXPECT_EQ(api_.Get(handle, 5, 0, nullptr), 0);
    EXPECT_EQ(api_.Do(handle, 3, 0, nullptr, nullptr), 114);
    EXPECT_STREQ(api_.GetLastError(handle), "Invalid engine handle");
    EXPECT_EQ(api_.Destroy(handle), 114);
  }
  void* gone = api_.Create(nullptr, nullptr, 0);
  ASSERT_EQ(api_.Destroy(gone), 0);
  EXPECT_EQ(api_.Set(gone, 5, 0, 1161, 0), 114);  // destroyed handles stay refused
}

TEST_F(SnmpEngineInterfaceTest, BadNumbersAndArgumentsGiveCodesAndTexts) {
  intptr_t args[5] = {};
  int lengths[5] = {};
  const std::string trap_port = "TrapPort=1162";
  const struct {
    const char* what;
    int result;
    int code;
    const char* text;
  } rows[] = {
      {"unknown property", api_.Set(handle_, 42, 0, 1, 0), 101, "Unknown property number 42"},
      {"write property 12", api_.Set(handle_, 12, 0, 1, 0), 102, "read-only"},
      {"negative engine ID length", api_.Set(handle_, 3, 0, 0, -1), 103, "local engine ID"},
      {"unknown method", api_.Do(handle_, 2, 0, args, lengths), 104, "Unknown method number 2"},
      {"Config without its argument", api_.Do(handle_, 1, 0, args, lengths), 105, "Config takes 1"},
      {"SendTrap with one argument", api_.Do(handle_, 5, 1, args, lengths), 105,
       "SendTrap takes 2"},
      {"negative count", api_.Do(handle_, 3, -1, args, lengths), 105, "Missing method arguments"},
      {"no argument array", api_.Do(handle_, 1, 1, nullptr, nullptr), 105,
       "Missing method arguments"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.result, row.code);
  }
  // The last error is the last failure's text.
  EXPECT_EQ(LastError(), "Missing method arguments");
  EXPECT_EQ(api_.Get(handle_, 42, 0, nullptr), 0);
  EXPECT_NE(LastError().find("Unknown property number 42"), std::string::npos);
  EXPECT_EQ(api_.CheckIndex(handle_, 5, 0), 0);
  EXPECT_NE(api_.CheckIndex(handle_, 5, 1), 0);

  // A null text argument reads as empty, and success clears the last error.
  args[0] = reinterpret_cast<intptr_t>(trap_port.c_str());
  ASSERT_EQ(api_.Do(handle_, 1, 1, args, lengths), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(args[1]), "1162");
  EXPECT_EQ(LastError(), "");
  args[0] = 0;
  EXPECT_EQ(api_.Do(handle_, 1, 1, args, lengths), 106);
}

TEST_F(SnmpEngineInterfaceTest, ExplicitLengthsCarryTextsWithZeroBytes) {
  const std::string setting("TrapCommunity=a\0b", 17);
  intptr_t args[2] = {reinterpret_cast<intptr_t>(setting.data()), 0};
  int lengths[2] = {static_cast<int>(setting.size()), 0};
  ASSERT_EQ(api_.Do(handle_, 1, 1, args, lengths), 0);
  // The reply is a zero-terminated text, so it ends at the zero byte.
  EXPECT_STREQ(reinterpret_cast<const char*>(args[1]), "a");
}

}  // namespace
}  // namespace ostrel::snmp

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ostrel::snmp::test::EmbeddedEngineEnvironment);
  return RUN_ALL_TESTS();
}
