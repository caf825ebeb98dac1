/*
 * Runs LocalServiceControl against a registry folder in a temporary folder, with a probe program
 * at PROBE_PATH that writes how it was started, and how it was stopped, into files under
 * PROBE_OUT. Each test gets a fresh out folder, with OSTREL_SERVICE_LOCK_FD cleared, and TearDown
 * kills any probe still running. The tests cover the registry folder's mode, name and path checks,
 * start and stop, the output file, removal while running, pid records checked by start time, a
 * missing program, and a probe started by hand.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/svcctl/local_service_control.h"
#include "platform/svcctl/process_runner.h"
#include "tests/platform_service/test_support.h"

namespace ostrel::platform {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::WaitUntil;

// Reads the whole file, or returns an empty string if it cannot be opened.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LocalServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = tmp_.path() / "out";
    fs::create_directory(out_);
    ::setenv("PROBE_OUT", out_.c_str(), 1);
    ::setenv("PROBE_NAME", "Probe", 1);
    ::unsetenv("OSTREL_SERVICE_LOCK_FD");
  }
  void TearDown() override {
    // Never leave a probe running, also when the test failed half-way.
    if (auto pid = control_.RunningPid("Probe")) {
      ::kill(*pid, SIGKILL);
      EXPECT_TRUE(WaitUntil([&] { return control_.Query("Probe") != ServiceState::kRunning; }));
    }
  }
  bool Started() { return fs::exists(out_ / "started"); }
  // argc, working folder, lock held, pid.
  std::tuple<int, std::string, int, pid_t> StartedAs() {
    std::istringstream in(Slurp(out_ / "started"));
    int argc = 0, lock = 0;
    pid_t pid = 0;
    std::string cwd;
    in >> argc >> cwd >> lock >> pid;
    return {argc, cwd, lock, pid};
  }

  TempDir tmp_;
  // Members are built in declaration order, so tmp_ exists before root_ uses it and root_ before
  // control_.
  fs::path root_ = tmp_.path() / "registry";
  fs::path out_;
  LocalServiceControl control_{root_};
};

TEST_F(LocalServiceControlTest, RegistryFolderIsCreatedPrivateAndAnOpenOneIsRefused) {
  // Install creates the registry folder with mode 0700, owned by the effective user.
  ASSERT_TRUE(control_.Install("Probe", "Probe", PROBE_PATH));
  struct stat st {};
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(control_.Query("Probe"), ServiceState::kStopped);

  // Someone else could write it: nothing is trusted or started from it.
  ::chmod(root_.c_str(), 0755);
  // With the folder at 0755, Query reports not installed, and Start and Install both fail.
  EXPECT_EQ(control_.Query("Probe"), ServiceState::kNotInstalled);
  EXPECT_FALSE(control_.Start("Probe"));
  EXPECT_FALSE(control_.Install("Other", "Other", PROBE_PATH));
  EXPECT_FALSE(Started());
}

TEST_F(LocalServiceControlTest, InstallRejectsBadNamesPathsAndDuplicates) {
  struct Case {
    std::string name, binary;
  } bad[] = {{"", PROBE_PATH},    {"..", PROBE_PATH},
             {"a/b", PROBE_PATH}, {".x", PROBE_PATH},
             {"a b", PROBE_PATH}, {"Probe", "relative/bin"},
             {"Probe", ""},       {"Probe", "/bin/x\nExec=/evil"}};
  for (const auto& c : bad)
    EXPECT_FALSE(control_.Install(c.name, "d", c.binary)) << c.name << " " << c.binary;
  EXPECT_EQ(control_.Query("Probe"), ServiceState::kNotInstalled);
  EXPECT_TRUE(control_.Install("Probe", "Probe", PROBE_PATH));
  // A second Install of a name already there fails, and a second Remove fails too.
  EXPECT_FALSE(control_.Install("Probe", "Again", PROBE_PATH));
  EXPECT_TRUE(control_.Remove("Probe"));
  EXPECT_EQ(control_.Query("Probe"), ServiceState::kNotInstalled);
  EXPECT_FALSE(control_.Remove("Probe"));
  EXPECT_FALSE(fs::exists(root_ / "Probe"));
}

TEST_F(LocalServiceControlTest, StartRunsDetachedWithoutArgumentsAndStopEndsIt) {
  ASSERT_TRUE(control_.Install("Probe", "Probe", PROBE_PATH));
  EXPECT_FALSE(control_.Stop("Probe"));  // not running
  ASSERT_TRUE(control_.Start("Probe"));
  EXPECT_EQ(control_.Query("Probe"), ServiceState::kRunning);
  ASSERT_TRUE(WaitUntil([&] { return Started(); }));
  auto [argc, cwd, lock, pid] = StartedAs();
  // No arguments, the binary's folder as working folder, and the lock held.
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(fs::path(cwd), fs::path(PROBE_PATH).parent_path());
  EXPECT_EQ(lock, 1);
  EXPECT_EQ(control_.RunningPid("Probe"), pid);
  // A session other than the caller's.
  EXPECT_NE(::getsid(pid), ::getsid(0));  // out of the caller's session
  EXPECT_FALSE(control_.Start("Probe"));  // already running

  ASSERT_TRUE(control_.Stop("Probe"));
  ASSERT_TRUE(WaitUntil([&] { return control_.Query("Probe") == ServiceState::kStopped; }));
  // The probe records SIGTERM as the signal that stopped it.
  EXPECT_EQ(Slurp(out_ / "stopped"), "SIGTERM\n");
  EXPECT_FALSE(control_.Stop("Probe"));
  // And it can be started again.
  fs::remove(out_ / "started");
  ASSERT_TRUE(control_.Start("Probe"));
  ASSERT_TRUE(WaitUntil([&] { return Started(); }));
  ASSERT_TRUE(control_.Stop("Probe"));
  ASSERT_TRUE(WaitUntil([&] { return control_.Query("Probe") == ServiceState::kStopped; }));
}

TEST_F(LocalServiceControlTest, WhatTheServiceWritesIsKeptUntilItsNextStart) {
  ASSERT_TRUE(control_.Install("Probe", "Probe", PROBE_PATH));
  const fs::path output = control_.OutputPath("Probe");
  EXPECT_EQ(output, root_ / "Probe" / "output");
  for (int run = 0; run < 2; ++run) {
    fs::remove(out_ / "started");
    ASSERT_TRUE(control_.Start("Probe"));
    ASSERT_TRUE(WaitUntil([&] { return Started(); }));
    const std::string pid = std::to_string(std::get<3>(StartedAs()));
    // Only this run's lines: the file is made afresh at each start.
    EXPECT_EQ(Slurp(output), "probe " + pid + " on stdout\nprobe " + pid + " on stderr\n") << run;
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    // The output file is readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(control_.Stop("Probe"));
    ASSERT_TRUE(WaitUntil([&] { return control_.Query("Probe") == ServiceState::kStopped; }));
  }
}

TEST_F(LocalServiceControlTest, RemovingARunningServiceDeletesItOnceItStops) {
  ASSERT_TRUE(control_.Install("Probe", "Probe", PROBE_PATH));
  ASSERT_TRUE(control_.Start("Probe"));
  ASSERT_TRUE(WaitUntil([&] { return Started(); }));
  ASSERT_TRUE(control_.Remove("Probe"));
  // Remove on a running service keeps it running, and Install of the same name stays refused until
  // it stops.
  EXPECT_EQ(control_.Query("Probe"), ServiceState::kRunning);
  EXPECT_FALSE(control_.Install("Probe", "Probe", PROBE_PATH));
  ASSERT_TRUE(control_.Stop("Probe"));
  ASSERT_TRUE(WaitUntil([&] { return control_.Query("Probe") == ServiceState::kNotInstalled; }));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(root_ / "Probe"); }));
  EXPECT_FALSE(control_.Start("Probe"));
}

TEST_F(LocalServiceControlTest, StopSignalsOnlyTheRecordedProcess) {
  ASSERT_TRUE(control_.Install("Probe", "Probe", PROBE_PATH));
  ASSERT_TRUE(control_.Start("Probe"));
  ASSERT_TRUE(WaitUntil([&] { return Started(); }));
  const pid_t probe = std::get<3>(StartedAs());
  const fs::path pid_file = root_ / "Probe" / "pid";
  // The pid file holds the pid and that process's start time.
  const std::string genuine = Slurp(pid_file);

  // A pid that names this test process, which runs another program.
  std::ofstream(pid_file) << ::getpid() << " " << ProcessStartTime(::getpid()) << "\n";
  // Stop refuses a record whose pid and start time belong to another process, here this test.
  EXPECT_FALSE(control_.Stop("Probe"));
  // The probe's pid with a start time of an earlier process of that pid.
  std::ofstream(pid_file) << probe << " " << ProcessStartTime(probe) - 1 << "\n";
  // A start time one less than the probe's also fails, and no stop signal reaches the probe.
  EXPECT_FALSE(control_.Stop("Probe"));
  EXPECT_FALSE(fs::exists(out_ / "stopped"));

  // The genuine record lets Stop work again.
  std::ofstream(pid_file) << genuine;
  EXPECT_TRUE(control_.Stop("Probe"));
  ASSERT_TRUE(WaitUntil([&] { return control_.Query("Probe") == ServiceState::kStopped; }));
}

TEST_F(LocalServiceControlTest, MissingProgramFailsToStartAndLeavesItStopped) {
  const fs::path gone = tmp_.path() / "no-such-program";
  ASSERT_TRUE(control_.Install("Probe", "Probe", gone.string()));
  // Start fails and the service stays stopped.
  EXPECT_FALSE(control_.Start("Probe"));
  EXPECT_EQ(control_.Query("Probe"), ServiceState::kStopped);
}

TEST_F(LocalServiceControlTest, ServiceStartedByHandHoldsTheLockItself) {
  ASSERT_TRUE(control_.Install("Probe", "Probe", PROBE_PATH));
  ::setenv("OSTREL_SERVICE_REGISTRY", root_.c_str(), 1);
  // The probe is run by fork and exec, not by Start, with the environment variable pointing it at
  // the registry.
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(PROBE_PATH, PROBE_PATH, nullptr);
    // _exit skips the atexit handlers and stdio flushes the child got from the test process.
    _exit(127);
  }
  // Ended and reaped also when an assertion below returns early.
  struct Reaper {
    pid_t& pid;
    // Kills and reaps the child unless it was already reaped and pid set to -1; waitpid is retried
    // while interrupted.
    ~Reaper() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  } reaper{child};
  ::unsetenv("OSTREL_SERVICE_REGISTRY");
  ASSERT_TRUE(WaitUntil([&] { return Started(); }));
  // The probe takes the lock itself, and Query and Stop treat it like a started service.
  EXPECT_EQ(std::get<2>(StartedAs()), 1);
  EXPECT_EQ(control_.Query("Probe"), ServiceState::kRunning);
  EXPECT_TRUE(control_.Stop("Probe"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Disarms the Reaper, since the child is already reaped.
  child = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(control_.Query("Probe"), ServiceState::kStopped);
}

}  // namespace
}  // namespace ostrel::platform
