/*
 * Tests ReadRegistryString over hive files kept as text: [key] sections with name[:type]=value
 * lines. SetUp points both hives into a TempDir. Names match without case, values are kept
 * verbatim and only string types are returned. A missing file or value gives nullopt, while other
 * types, malformed lines and unreadable hives throw. OSTREL_APPPATH overrides only the current
 * user's AppPath. Default hive paths derive from XDG_CONFIG_HOME, HOME, /etc and an override
 * variable.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "tests/platform_config/temp_dir.h"

namespace ostrel::platform {
namespace {

using ostrel::testing::TempDir;
using ostrel::testing::WriteFile;

constexpr const char* kKey = "Software\\varnek\\Ostrel\\Settings";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An OSTREL_APPPATH left in the environment would hide the current user's AppPath from the
    // files under test.
    unsetenv("OSTREL_APPPATH");
    SetRegistryHivePath(RegistryHive::kCurrentUser, dir_ / "cu");
    SetRegistryHivePath(RegistryHive::kLocalMachine, dir_ / "lm");
  }
  void TearDown() override {
    unsetenv("OSTREL_APPPATH");
    // An empty path restores the default location, which HiveLocations relies on.
    SetRegistryHivePath(RegistryHive::kCurrentUser, "");
    SetRegistryHivePath(RegistryHive::kLocalMachine, "");
  }
  TempDir dir_;
};

TEST_F(RegistryTest, ReadsStringValuesByTheirRules) {
  struct Case {
    const char* name;
    std::string hive;
    const char* key;
    const char* value;
    std::optional<std::string> expected;
  } cases[] = {
      {"plain", "[Software\\varnek\\Ostrel\\Settings]\nAppPath=/opt/ostrel\n", kKey, "AppPath",
       "/opt/ostrel"},
      {"names ignore case", "[software\\VARNEK\\ostrel\\settings]\nappPATH=/x\n", kKey, "AppPath",
       "/x"},
      {"value kept verbatim", "[Software\\varnek\\Ostrel\\Settings]\nAppPath= /a=b \n", kKey,
       "AppPath", " /a=b "},
      {"CRLF lines", "[Software\\varnek\\Ostrel\\Settings]\r\nAppPath=/crlf\r\n", kKey, "AppPath",
       "/crlf"},
      {"expand_sz not expanded",
       "[Software\\varnek\\Ostrel\\Settings]\nAppPath:expand_sz=$HOME/o\n", kKey, "AppPath",
       "$HOME/o"},
      {"typed sz", "[Software\\varnek\\Ostrel\\Settings]\nAppPath : sz =/t\n", kKey, "AppPath",
       "/t"},
      {"comments and blanks",
       "# c\n; c\n\n[Software\\varnek\\Ostrel\\Settings]\n# AppPath=/no\nAppPath=/yes\n", kKey,
       "AppPath", "/yes"},
      {"empty value", "[Software\\varnek\\Ostrel\\Settings]\nAppPath=\n", kKey, "AppPath", ""},
      {"other key only", "[Software\\varnek\\Other]\nAppPath=/other\n", kKey, "AppPath",
       std::nullopt},
      {"value missing", "[Software\\varnek\\Ostrel\\Settings]\nHome=/h\n", kKey, "AppPath",
       std::nullopt},
      {"later key", "[A]\nAppPath=/a\n[Software\\varnek\\Ostrel\\Settings]\nAppPath=/b\n", kKey,
       "AppPath", "/b"},
      {"other key's dword ignored",
       "[A]\nAppPath:dword=1\n[Software\\varnek\\Ostrel\\Settings]\nAppPath=/b\n", kKey, "AppPath",
       "/b"},
  };
  // Each case rewrites the current-user hive before reading it. Unlike IniFile, the value keeps
  // its spaces, and expand_sz is returned without expanding $HOME.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "cu", c.hive);
    EXPECT_EQ(ReadRegistryString(RegistryHive::kCurrentUser, c.key, c.value), c.expected);
  }
}

TEST_F(RegistryTest, MissingHiveFileIsNoValue) {
  EXPECT_EQ(ReadRegistryString(RegistryHive::kLocalMachine, kKey, "AppPath"), std::nullopt);
}

// A dword or binary value throws rather than reading as missing. So do a value line before any
// key, a line without '=', an unclosed bracket and an unknown type.
TEST_F(RegistryTest, NonStringValuesAndMalformedHivesThrow) {
  const char* hives[] = {
      "[Software\\varnek\\Ostrel\\Settings]\nAppPath:dword=1\n",
      "[Software\\varnek\\Ostrel\\Settings]\nAppPath:binary=00ff\n",
      "AppPath=/before/any/key\n",
      "[Software\\varnek\\Ostrel\\Settings]\nno equals sign\n",
      "[Software\\varnek\\Ostrel\\Settings\nAppPath=/x\n",
      "[Software\\varnek\\Ostrel\\Settings]\nAppPath:weird=/x\n",
  };
  for (const char* hive : hives) {
    SCOPED_TRACE(hive);
    WriteFile(dir_ / "lm", hive);
    EXPECT_THROW(ReadRegistryString(RegistryHive::kLocalMachine, kKey, "AppPath"), RegistryError);
  }
}

TEST_F(RegistryTest, UnreadableHiveThrows) {
  std::filesystem::create_directory(dir_ / "cu");  // a folder cannot be read as a file
  EXPECT_THROW(ReadRegistryString(RegistryHive::kCurrentUser, kKey, "AppPath"), RegistryError);
}

TEST_F(RegistryTest, EnvironmentIsTheCurrentUsersAppPathOnly) {
  WriteFile(dir_ / "cu", "[Software\\varnek\\Ostrel\\Settings]\nAppPath=/file\nHome=/h\n");
  WriteFile(dir_ / "lm", "[Software\\varnek\\Ostrel\\Settings]\nAppPath=/machine\n");
  setenv("OSTREL_APPPATH", "/env", 1);
  // The environment wins only for the current user's AppPath. Home still comes from the file, and
  // the machine hive keeps its own AppPath.
  EXPECT_EQ(ReadRegistryString(RegistryHive::kCurrentUser, kKey, "AppPath"), "/env");
  EXPECT_EQ(ReadRegistryString(RegistryHive::kCurrentUser, kKey, "Home"), "/h");
  EXPECT_EQ(ReadRegistryString(RegistryHive::kLocalMachine, kKey, "AppPath"), "/machine");
}

TEST_F(RegistryTest, HiveLocations) {
  SetRegistryHivePath(RegistryHive::kCurrentUser, "");
  SetRegistryHivePath(RegistryHive::kLocalMachine, "");
  // Both variables are saved first, since the test changes process-wide environment that other
  // tests read.
  std::string saved_xdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  bool had_xdg = getenv("XDG_CONFIG_HOME") != nullptr;
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";

  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  // XDG_CONFIG_HOME is used when set. Otherwise the path falls back to HOME/.config, and the
  // machine hive defaults to /etc unless OSTREL_REGISTRY_LOCAL_MACHINE is set.
  EXPECT_EQ(RegistryHivePath(RegistryHive::kCurrentUser), "/xdg/ostrel/registry");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(RegistryHivePath(RegistryHive::kCurrentUser), "/home/u/.config/ostrel/registry");
  EXPECT_EQ(RegistryHivePath(RegistryHive::kLocalMachine), "/etc/ostrel/registry");
  setenv("OSTREL_REGISTRY_LOCAL_MACHINE", "/tmp/lm-hive", 1);
  EXPECT_EQ(RegistryHivePath(RegistryHive::kLocalMachine), "/tmp/lm-hive");
  unsetenv("OSTREL_REGISTRY_LOCAL_MACHINE");

  setenv("HOME", saved_home.c_str(), 1);
  if (had_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
}

}  // namespace
}  // namespace ostrel::platform
