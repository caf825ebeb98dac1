#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "platform/svcctl/local_service_control.h"
#include "platform/svcctl/systemd_service_control.h"
#include "tests/platform_service/test_support.h"

namespace ostrel::platform {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// A missing file gives an empty string, since the failed stream ends the iteration at once.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A systemctl stand-in that records its arguments one per line, a "--" line
// after each call, and exits with the code in its "rc" file.
class SystemdServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(units_);
    std::ofstream(tool_) << "#!/bin/sh\n"
                         << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << calls_.string()
                         << "'; done\n"
                         << "echo -- >> '" << calls_.string() << "'\n"
                         << "[ -f '" << sleep_.string() << "' ] && sleep 30\n"
                         << "exit $(cat '" << rc_.string() << "' 2>/dev/null || echo 0)\n";
    // Without the execute bit the control could not run the script at all.
    fs::permissions(tool_, fs::perms(0755));
  }
  // Deleting the log after reading it means an empty result is proof that no call was made since
  // the last read.
  std::string Calls() {
    std::string c = Slurp(calls_);
    fs::remove(calls_);
    return c;
  }

  TempDir tmp_;
  fs::path units_ = tmp_.path() / "units";
  fs::path tool_ = tmp_.path() / "systemctl";
  fs::path calls_ = tmp_.path() / "calls";
  fs::path rc_ = tmp_.path() / "rc";
  fs::path sleep_ = tmp_.path() / "sleep";
  // Members are built in declaration order, so the control must stay declared after the paths it
  // is given; 5000 is its time limit in milliseconds.
  SystemdServiceControl control_{units_, tool_.string(), 5000};
};

TEST_F(SystemdServiceControlTest, InstallWritesUnitWithQuotedPathThenReloadsAndEnables) {
  const std::string binary = "/opt/my ostrel/bin/OstrelService";
  ASSERT_TRUE(control_.Install("Ostrel", "Ostrel", binary));
  const fs::path unit = units_ / "Ostrel.service";
  const std::string text = Slurp(unit);
  EXPECT_NE(text.find("\nType=simple\n"), std::string::npos);
  EXPECT_NE(text.find("\nWorkingDirectory=/opt/my ostrel/bin/\n"), std::string::npos);
  EXPECT_NE(text.find("\nExecStart=\"/opt/my ostrel/bin/OstrelService\"\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nWantedBy=multi-user.target\n"), std::string::npos);
  EXPECT_NE(text.find("\nDescription=Ostrel\n"), std::string::npos);  // no description given
  // Restarted after a failure; the installation's own folders stay writable.
  EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos);
  // Room for the TCP slots and the alarms' sockets beyond systemd's soft 1024.
  EXPECT_NE(text.find("\nLimitNOFILE=65536\n"), std::string::npos) << text;
  // Both folders are siblings of the binary's folder: "/opt/my ostrel/bin/OstrelService" gives the
  // root "/opt/my ostrel". The "-" prefix lets systemd start the unit even when a folder is
  // missing.
  EXPECT_NE(text.find("\nReadWritePaths=\"-/opt/my ostrel/log\" \"-/opt/my ostrel/conf\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_DAC_OVERRIDE\n"),
            std::string::npos);
  EXPECT_EQ(text.find("\nUser="), std::string::npos);  // a root service still
  // Masking with perms::all keeps only the rwx bits for the comparison.
  EXPECT_EQ(fs::status(unit).permissions() & fs::perms::all, fs::perms(0644));
  // The reload comes first so that systemd has read the new file before it is enabled.
  EXPECT_EQ(Calls(), "daemon-reload\n--\nenable\nOstrel.service\n--\n");

  // Once the unit exists, a second Install is refused before any systemctl call, even for a
  // different binary.
  EXPECT_FALSE(control_.Install("Ostrel", "Ostrel", "/other"));
  EXPECT_EQ(Calls(), "");
}

// The output and exit status of a shell command line.
std::pair<std::string, int> Shell(const std::string& command) {
  std::string out;
  // Merging stderr into the output puts systemd's complaints into the assertion messages.
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {out, -1};
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int status = ::pclose(p);
  // A command ended by a signal counts as -1, the same as a failed popen.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The unit as systemd itself reads it: no error, and an exposure far from the
// 9.6 "UNSAFE" of a unit without any hardening.
TEST_F(SystemdServiceControlTest, WrittenUnitPassesSystemdsOwnChecks) {
  if (Shell("command -v systemd-analyze").second != 0)
    GTEST_SKIP() << "systemd-analyze is not installed: the unit is not checked by systemd";
  // The "%" must be doubled in the file, because systemd would otherwise read it as a specifier.
  control_.Description = "Ostrel Service: syslog collector 100% on duty";
  ASSERT_TRUE(control_.Install("Ostrel", "Ostrel", PROBE_PATH));
  const std::string unit = "'" + (units_ / "Ostrel.service").string() + "'";
  EXPECT_NE(Slurp(units_ / "Ostrel.service")
                .find("\nDescription=Ostrel Service: syslog "
                      "collector 100%% on duty\n"),
            std::string::npos);
  const auto [verify, verify_rc] = Shell("systemd-analyze verify " + unit);
  EXPECT_EQ(verify_rc, 0) << verify;
  // Any output that names the unit is a warning about it, even when the exit code is 0.
  EXPECT_EQ(verify.find("Ostrel.service"), std::string::npos) << verify;

  const auto [security, security_rc] = Shell("systemd-analyze security --offline=yes " + unit);
  ASSERT_EQ(security_rc, 0) << security;
  const std::string key = "Overall exposure level for Ostrel.service: ";
  const std::size_t at = security.find(key);
  ASSERT_NE(at, std::string::npos) << security;
  // stod parses only the leading number of the rest of the line, so "2.1 OK" gives 2.1.
  const double exposure = std::stod(security.substr(at + key.size()));
  EXPECT_LT(exposure, 4.0) << security.substr(at);
}

TEST_F(SystemdServiceControlTest, PathsSystemdWouldExpandAreRefused) {
  // The cases are a specifier, a variable, a relative path, a newline, a quote and a backslash.
  for (std::string bad : {"/opt/%h/bin", "/opt/$HOME/bin", "bin/OstrelService", "/a\nb",
                          "/opt/\"x\"/bin", "/opt/a\\b/bin"})
    EXPECT_FALSE(control_.Install("Ostrel", "Ostrel", bad)) << bad;
  // A refusal leaves no file behind and makes no systemctl call.
  EXPECT_FALSE(fs::exists(units_ / "Ostrel.service"));
  EXPECT_EQ(Calls(), "");
}

TEST_F(SystemdServiceControlTest, StartAndStopQueueJobsWithoutBlocking) {
  ASSERT_TRUE(control_.Start("Ostrel"));
  ASSERT_TRUE(control_.Stop("Ostrel"));
  // With --no-block, systemctl only queues the job and does not wait for the service to change
  // state.
  EXPECT_EQ(Calls(),
            "--no-block\nstart\nOstrel.service\n--\n--no-block\nstop\nOstrel.service\n--\n");
  // Any nonzero exit status counts as failure.
  std::ofstream(rc_) << 5;
  EXPECT_FALSE(control_.Start("Ostrel"));
}

TEST_F(SystemdServiceControlTest, QueryReadsIsActiveAndNeedsTheUnit) {
  // Without a unit file the answer comes from the folder alone, and systemctl is never run.
  EXPECT_EQ(control_.Query("Ostrel"), ServiceState::kNotInstalled);
  EXPECT_EQ(Calls(), "");
  ASSERT_TRUE(control_.Install("Ostrel", "Ostrel", "/opt/ostrel/bin/OstrelService"));
  Calls();
  EXPECT_EQ(control_.Query("Ostrel"), ServiceState::kRunning);
  EXPECT_EQ(Calls(), "is-active\n--quiet\nOstrel.service\n--\n");
  // is-active exits 0 for a running unit, which gives kRunning; here 3 maps to kStopped.
  std::ofstream(rc_) << 3;
  EXPECT_EQ(control_.Query("Ostrel"), ServiceState::kStopped);
}

TEST_F(SystemdServiceControlTest, RemoveDisablesDeletesAndReloads) {
  EXPECT_FALSE(control_.Remove("Ostrel"));
  ASSERT_TRUE(control_.Install("Ostrel", "Ostrel", "/opt/ostrel/bin/OstrelService"));
  Calls();
  ASSERT_TRUE(control_.Remove("Ostrel"));
  EXPECT_FALSE(fs::exists(units_ / "Ostrel.service"));
  // The unit is disabled while its file still exists, and systemd reloads after the file is
  // deleted.
  EXPECT_EQ(Calls(), "disable\nOstrel.service\n--\ndaemon-reload\n--\n");
}

TEST_F(SystemdServiceControlTest, HangingSystemctlIsKilledAndReportedAsFailure) {
  // A 200 ms limit against the script's 30 s sleep means systemctl is killed and Start reports
  // failure.
  SystemdServiceControl quick{units_, tool_.string(), 200};
  std::ofstream(sleep_) << 1;
  EXPECT_FALSE(quick.Start("Ostrel"));
}

// Install and Remove make two systemctl calls each; both share the one
// time limit, so a hanging first call leaves no time for the second.
TEST_F(SystemdServiceControlTest, TheCallsOfOneRequestShareItsTimeLimit) {
  SystemdServiceControl quick{units_, tool_.string(), 300};
  std::ofstream(sleep_) << 1;
  EXPECT_FALSE(quick.Install("Ostrel", "Ostrel", "/opt/ostrel/bin/OstrelService"));
  // The first call logs its line before it sleeps and is then killed, so enable is never reached.
  EXPECT_EQ(Calls(), "daemon-reload\n--\n");
  // The unit file is written before the calls and stays after they fail.
  ASSERT_TRUE(fs::exists(units_ / "Ostrel.service"));
  EXPECT_TRUE(quick.Remove("Ostrel"));  // the file goes whatever systemctl does
  EXPECT_FALSE(fs::exists(units_ / "Ostrel.service"));
  EXPECT_EQ(Calls(), "disable\nOstrel.service\n--\n");
}

// The factory's limit reaches the systemd back-end: a systemctl (found in
// PATH) that takes 2 s is killed under a shorter limit and completes under a
// longer one.
TEST(ServiceControlChoice, TheMakersTimeLimitBoundsEachRequest) {
  TempDir tmp;
  const fs::path calls = tmp.path() / "calls";
  std::ofstream(tmp.path() / "systemctl") << "#!/bin/sh\n"
                                          << "echo \"$*\" >> '" << calls.string() << "'\n"
                                          << "sleep 2\n"
                                          << "echo finished >> '" << calls.string() << "'\n";
  fs::permissions(tmp.path() / "systemctl", fs::perms(0755));
  // The original PATH is kept so it can be restored after the cases.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (tmp.path().string() + ":" + path).c_str(), 1);
  ::setenv("OSTREL_SERVICE_BACKEND", "systemd", 1);
  struct Case {
    int limit_ms;
    bool completes;
  };
  // The default limit must exceed the script's 2 s for the second case to complete.
  for (const Case c : {Case{300, false}, Case{kServiceControlTimeLimitMs, true}}) {
    auto control = MakeServiceControlWithin(c.limit_ms);
    EXPECT_EQ(control->Stop("Ostrel"), c.completes) << c.limit_ms;
    // A call killed at the limit never finishes.
    EXPECT_EQ(Slurp(calls),
              std::string("--no-block stop Ostrel.service\n") + (c.completes ? "finished\n" : ""))
        << c.limit_ms;
    fs::remove(calls);
  }
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("OSTREL_SERVICE_BACKEND");
}

TEST(ServiceControlChoice, SystemdIsDetectedByItsRuntimeFolderAndCanBeForced) {
  TempDir tmp;
  // Detection depends only on whether the given folder exists.
  EXPECT_FALSE(SystemdRunning(tmp.path() / "systemd" / "system"));
  fs::create_directories(tmp.path() / "systemd" / "system");
  EXPECT_TRUE(SystemdRunning(tmp.path() / "systemd" / "system"));

  ::setenv("OSTREL_SERVICE_BACKEND", "local", 1);
  // The temporary unique_ptr lives until the end of the full expression, so the cast sees a live
  // object.
  EXPECT_NE(dynamic_cast<LocalServiceControl*>(MakeServiceControl().get()), nullptr);
  ::setenv("OSTREL_SERVICE_BACKEND", "systemd", 1);
  EXPECT_NE(dynamic_cast<SystemdServiceControl*>(MakeServiceControl().get()), nullptr);
  ::unsetenv("OSTREL_SERVICE_BACKEND");
}

}  // namespace
}  // namespace ostrel::platform
