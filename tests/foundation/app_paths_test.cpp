/*
 * These tests check how the application folder is found and how the log, conf and help paths built
 * from it are created and stored in the published settings. Each test points the current-user and
 * local-machine registry hives at files in a temporary folder. It also clears OSTREL_APPPATH and
 * publishes fresh settings, and TearDown undoes all of this. A case table fixes the lookup order:
 * environment first, then the current-user hive, then the local-machine hive, then the parent of
 * the working folder. The folder checks are tested for creating only one level, for the mode they
 * create with, and for keeping earlier paths when they fail.
 */
#include "foundation/app_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/settings.h"
#include "platform/registry/registry.h"
#include "tests/platform_config/temp_dir.h"

namespace ostrel::foundation {
namespace {

using platform::RegistryHive;
using platform::SetRegistryHivePath;
using testing::TempDir;
using testing::WriteFile;

// Builds hive-file text with one value line under the settings key's section, so a case can give a
// single AppPath entry.
std::string Hive(const std::string& line) {
  return "[Software\\varnek\\Ostrel\\Settings]\n" + line + "\n";
}

class AppPathTest : public ::testing::Test {
 protected:
  // The hive files named here do not exist yet; each case writes only the files it needs. Fresh
  // settings keep an AppPath from an earlier test from leaking in.
  void SetUp() override {
    unsetenv("OSTREL_APPPATH");
    SetRegistryHivePath(RegistryHive::kCurrentUser, dir_ / "cu");
    SetRegistryHivePath(RegistryHive::kLocalMachine, dir_ / "lm");
    PublishSettings(Settings{});
  }
  void TearDown() override {
    unsetenv("OSTREL_APPPATH");
    SetRegistryHivePath(RegistryHive::kCurrentUser, "");
    SetRegistryHivePath(RegistryHive::kLocalMachine, "");
    PublishSettings(Settings{});
  }
  TempDir dir_;
};

TEST_F(AppPathTest, LookupOrder) {
  const std::string cwd = std::filesystem::current_path().string();
  const std::string parent = std::filesystem::current_path().parent_path().string();
  struct Case {
    const char* name;
    const char* cu;  // nullptr: no hive file
    const char* lm;
    const char* env;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {"current user first", "AppPath=/opt/cu", "AppPath=/opt/lm", nullptr, "/opt/cu"},
      {"empty current user counts as missing", "AppPath=", "AppPath=/opt/lm", nullptr, "/opt/lm"},
      {"value only under local machine", nullptr, "AppPath=/opt/lm", nullptr, "/opt/lm"},
      {"neither: the parent folder", nullptr, nullptr, nullptr, parent},
      {"both empty", "AppPath=", "AppPath=", nullptr, parent},
      {"environment before the hive", "AppPath=/opt/cu", "AppPath=/opt/lm", "/opt/env", "/opt/env"},
      {"empty environment counts as missing", nullptr, "AppPath=/opt/lm", "", "/opt/lm"},
      {"non-string value gives the parent folder", "AppPath:dword=1", "AppPath=/opt/lm", nullptr,
       parent},
      {"relative value made absolute", "AppPath=rel/app", nullptr, nullptr, cwd + "/rel/app"},
      {"trailing slash and dots dropped", "AppPath=/opt/./x/../app/", nullptr, nullptr, "/opt/app"},
  };
  // Both hive files are removed before each case, so a case sees only the hives it lists and
  // nothing is left over from the case before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "cu");
    std::filesystem::remove(dir_ / "lm");
    if (c.cu) WriteFile(dir_ / "cu", Hive(c.cu));
    if (c.lm) WriteFile(dir_ / "lm", Hive(c.lm));
    if (c.env) {
      setenv("OSTREL_APPPATH", c.env, 1);
    } else {
      unsetenv("OSTREL_APPPATH");
    }
    // The non-string case does not go on to the local-machine value but falls back to the parent
    // folder. The path "/opt/./x/../app/" comes back as "/opt/app", with the dots resolved and the
    // trailing slash dropped.
    EXPECT_EQ(GetAppPath(), c.expected);
  }
}

TEST_F(AppPathTest, InitStoresTheAbsolutePath) {
  setenv("OSTREL_APPPATH", dir_.path().c_str(), 1);
  // InitAppPath runs the same lookup and stores the result in the settings.
  InitAppPath();
  EXPECT_EQ(CurrentSettings()->AppPath, dir_.path());
}

TEST_F(AppPathTest, FolderChecksCreateOneLevel) {
  UpdateSettings([&](Settings& s) { s.AppPath = dir_.path(); });
  // CheckLogDir creates AppPath/log and stores LogDir with a trailing slash. CheckConfDir does the
  // same for conf and stores IniPath as conf/SysInit.ini.
  EXPECT_TRUE(CheckLogDir());
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "log"));
  EXPECT_EQ(CurrentSettings()->LogDir, dir_.path() + "/log/");
  EXPECT_TRUE(CheckConfDir());
  EXPECT_EQ(CurrentSettings()->IniPath, dir_.path() + "/conf/SysInit.ini");
  EXPECT_TRUE(CheckLogDir());  // existing folder

  // Here two levels are missing above the folders to create, so both checks fail, create nothing,
  // and keep the LogDir and IniPath from the successful calls above.
  UpdateSettings([&](Settings& s) { s.AppPath = dir_.path() + "/missing/app"; });
  EXPECT_FALSE(CheckLogDir());
  EXPECT_FALSE(CheckConfDir());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
  EXPECT_EQ(CurrentSettings()->LogDir, dir_.path() + "/log/");
  EXPECT_EQ(CurrentSettings()->IniPath, dir_.path() + "/conf/SysInit.ini");
}

// Under the usual umask 022 the folders still hide the names of the files
// in them from other users, as the 0640 files hide their contents.
TEST_F(AppPathTest, CreatedFoldersAreOwnerAndGroupOnly) {
  // Setting umask 022 here means a folder mode of 0750 shows that the code limits the mode itself,
  // since the mask alone would leave 0755.
  const mode_t old_mask = ::umask(022);
  UpdateSettings([&](Settings& s) { s.AppPath = dir_.path(); });
  ASSERT_TRUE(CheckLogDir());
  ASSERT_TRUE(CheckConfDir());
  ::umask(old_mask);
  for (const char* folder : {"log", "conf"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << folder;
  }
}

TEST_F(AppPathTest, UnsetAppPathCreatesNothing) {
  // Default settings have an empty AppPath, so neither check creates anything and LogDir stays
  // empty.
  EXPECT_FALSE(CheckLogDir());
  EXPECT_FALSE(CheckConfDir());
  EXPECT_EQ(CurrentSettings()->LogDir, "");
}

TEST_F(AppPathTest, HelpFileInEitherPlace) {
  const std::string app = dir_ / "app";
  std::filesystem::create_directories(app);
  UpdateSettings([&](Settings& s) { s.AppPath = app; });
  // Neither help location exists yet, so the check fails and HelpFile stays empty.
  EXPECT_FALSE(CheckHelpFile());
  EXPECT_EQ(CurrentSettings()->HelpFile, "");

  std::filesystem::create_directories(dir_ / "ProjectGroupV1/help");
  WriteFile(dir_ / "ProjectGroupV1/help/index.html", "x");
  // The copy in the sibling folder is found and stored as a path through app/.., not in normalised
  // form.
  EXPECT_TRUE(CheckHelpFile());
  EXPECT_EQ(CurrentSettings()->HelpFile, app + "/../ProjectGroupV1/help/index.html");

  std::filesystem::create_directories(app + "/help");
  WriteFile(app + "/help/index.html", "x");
  // Once app/help/index.html exists, it is preferred over the sibling copy.
  EXPECT_TRUE(CheckHelpFile());
  EXPECT_EQ(CurrentSettings()->HelpFile, app + "/help/index.html");
}

}  // namespace
}  // namespace ostrel::foundation
