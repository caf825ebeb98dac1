// The manager as a process: folder checks, one instance per user, SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/svcctl/local_service_control.h"
#include "service/service_messages.h"
#include "tests/service/local_service_guard.h"
#include "tests/service/module_support.h"
#include "tests/service/peers.h"

extern char** environ;

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// The fast manager started with AppPath = `app`; its stdout is collected.
class Manager {
 public:
  explicit Manager(const fs::path& app) {
    ::setenv("OSTREL_APPPATH", app.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char* argv[] = {const_cast<char*>(FAST_MANAGER), nullptr};
    if (::posix_spawn(&pid_, FAST_MANAGER, &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = out[0];
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(out_, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mu_);
        text_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~Manager() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) ::close(out_);
  }

  bool Alive() const { return pid_ > 0 && !exited_ && ::kill(pid_, 0) == 0; }
  void Signal(int sig) { ::kill(pid_, sig); }
  // The exit code, or -1 after the watchdog (the process is then killed) or
  // when a signal ended it. A `repeat` signal is sent every millisecond
  // until it has ended, as a user pressing Ctrl+C again and again.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(30), int repeat = 0) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return -1;
      }
      if (repeat != 0) ::kill(pid_, repeat);
      std::this_thread::sleep_for(std::chrono::milliseconds(repeat != 0 ? 1 : 10));
    }
    exited_ = true;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int out_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string text_;
};

class ManagerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests of other programs running at the same time never share the
    // single-instance name with these.
    ::setenv("OSTREL_KERNEL_NAMESPACE",
             ("ostrel-tests-manager-" + std::to_string(::getpid())).c_str(), 1);
    ::setenv("OSTREL_SERVICE_BACKEND", "local", 1);
    ::setenv("OSTREL_SERVICE_REGISTRY", (scratch_.path() / "services").c_str(), 1);
    ::setenv("OSTREL_REGISTRY_CURRENT_USER", (scratch_.path() / "hkcu").c_str(), 1);
    ::setenv("OSTREL_REGISTRY_LOCAL_MACHINE", (scratch_.path() / "hklm").c_str(), 1);
    fs::create_directories(app_.path() / "help");
    std::ofstream(app_.path() / "help" / "index.html") << "<h1>Ostrel</h1>";
    WriteIni(app_, {.udp_port = std::to_string(FreePort(SOCK_DGRAM)),
                    .tcp_port = std::to_string(FreePort(SOCK_STREAM))});
  }
  bool Logged(const std::string& line) {
    auto log = app_.SystemLog();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // Where `line` is in `log` from `from` on; log.size() when it is not.
  static std::size_t FindIn(const std::vector<std::string>& log, const std::string& line,
                            std::size_t from = 0) {
    from = std::min(from, log.size());
    return static_cast<std::size_t>(
        std::find(log.begin() + static_cast<long>(from), log.end(), line) - log.begin());
  }

  TempDir scratch_;
  CollectorFolder app_;
};

TEST_F(ManagerProgram, ASecondInstanceSaysSoAndLeavesTheFirstAlone) {
  Manager first(app_.path());
  ASSERT_TRUE(WaitUntil([&] { return Logged("[INFO] Ostrel starts."); }))
      << first.Output() << ::testing::PrintToString(app_.SystemLog());

  // SIGHUP (log rotation) reopens the log files and never ends the program.
  first.Signal(SIGHUP);
  ASSERT_TRUE(
      WaitUntil([&] { return Logged("[INFO] " + std::string(service::kLogFilesReopened)); }));
  EXPECT_TRUE(first.Alive());

  const auto before = app_.SystemLog();
  Manager second(app_.path());
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(second.Output(), "Information: ERR00001 : The application is already startup.\n");
  EXPECT_TRUE(first.Alive());
  EXPECT_EQ(app_.SystemLog(), before);  // nothing logged by the second

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
  const auto log = app_.SystemLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "[INFO] Ostrel stops.");
  EXPECT_EQ(log.back(), "[INFO] Application stops.");
  EXPECT_EQ(first.Output(), "");

  // Once the first is gone the name is free again.
  Manager third(app_.path());
  ASSERT_TRUE(WaitUntil([&] {
    auto l = app_.SystemLog();
    return std::count(l.begin(), l.end(), "[INFO] Ostrel starts.") == 2;
  }));
  third.Signal(SIGINT);
  EXPECT_EQ(third.Wait(), 0);
}

// A stop asked by a signal ends whole however often the signal comes again
// (Ctrl+C pressed twice, a second SIGTERM): its lines in the log and exit
// code 0, never killed half-way by a repeat.
TEST_F(ManagerProgram, TheStopSignalRepeatedWhileItStopsNeverCutsTheStopShort) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    const std::size_t starts = app_.SystemLog().size();
    Manager m(app_.path());
    ASSERT_TRUE(WaitUntil([&] {
      const auto log = app_.SystemLog();
      return FindIn(log, "[INFO] Ostrel starts.", starts) < log.size();
    })) << m.Output();
    m.Signal(sig);
    EXPECT_EQ(m.Wait(std::chrono::seconds(30), sig), 0) << "-1: ended by the repeated signal";
    const auto log = app_.SystemLog();
    const std::size_t stops = FindIn(log, "[INFO] Ostrel stops.", starts);
    EXPECT_LT(FindIn(log, "[INFO] Application stops.", stops), log.size())
        << ::testing::PrintToString(log);
  }
}

TEST_F(ManagerProgram, FolderChecksAtStart) {
  {  // No installation folder at all: the log folder cannot be made.
    Manager m(scratch_.path() / "missing");
    EXPECT_EQ(m.Wait(), 1);
    EXPECT_EQ(m.Output(), "Error: ERR00205 : System log directory not found.\n");
  }
  {  // A file where the conf folder should be.
    TempDir bad;
    fs::create_directories(bad.path() / "log");
    std::ofstream(bad.path() / "conf") << "not a folder";
    Manager m(bad.path());
    EXPECT_EQ(m.Wait(), 1);
    EXPECT_EQ(m.Output(), "Error: ERR00204 : System init directory not found.\n");
  }
  {  // No help pages: a warning, and the program runs on.
    fs::remove_all(app_.path() / "help");
    Manager m(app_.path());
    ASSERT_TRUE(WaitUntil([&] { return Logged("[INFO] Ostrel starts."); }));
    EXPECT_TRUE(Logged("[WARMING] ERR00003 : Help file not found."));
    m.Signal(SIGTERM);
    EXPECT_EQ(m.Wait(), 0);
    EXPECT_EQ(m.Output(), "Warning: ERR00003 : Help file not found.\n");
  }
}

// The collector service installed in the scratch registry; stopped (and
// waited for) when it goes, whatever the test left running, and what it
// said printed when the test failed.
class InstalledService {
 public:
  InstalledService(const fs::path& registry, const fs::path& log_dir)
      : control_(registry), guard_(control_, kName, log_dir) {}
  platform::LocalServiceControl& control() { return control_; }
  platform::ServiceState State() { return control_.Query(kName); }

  static constexpr const char* kName = "Ostrel";

 private:
  platform::LocalServiceControl control_;
  LocalServiceGuard guard_;
};

// RunAsWinService: the manager stops the service while it runs and starts
// it again when it ends.
TEST_F(ManagerProgram, TheServiceIsStoppedWhileTheManagerRunsAndStartedAgainAfter) {
  WriteIni(app_, {.udp_port = std::to_string(FreePort(SOCK_DGRAM)),
                  .tcp_port = std::to_string(FreePort(SOCK_STREAM)),
                  .system = "RunAsWinService=1\r\n"});
  // The service started by the test finds the same installation.
  ::setenv("OSTREL_APPPATH", app_.path().c_str(), 1);
  InstalledService service(scratch_.path() / "services", app_.path() / "log");
  using platform::ServiceState;
  ASSERT_TRUE(service.control().Install(InstalledService::kName, "Ostrel", OSTREL_SERVICE));
  ASSERT_TRUE(service.control().Start(InstalledService::kName));
  const std::string service_starts = "[INFO] " + std::string(service::kServiceStarts);
  const std::string service_stops = "[INFO] " + std::string(service::kServiceStops);
  const std::string listening = "[INFO] " + std::string(service::kListeningStarts);
  ASSERT_TRUE(WaitUntil([&] { return Logged(service_starts); }))
      << ::testing::PrintToString(app_.SystemLog());
  ASSERT_EQ(service.State(), ServiceState::kRunning);

  Manager manager(app_.path());
  // The manager stops the service first, then listens itself.
  ASSERT_TRUE(WaitUntil([&] { return service.State() == ServiceState::kStopped; }))
      << manager.Output();
  // Each check reads the log once: a second reading may have grown meanwhile.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> log = app_.SystemLog();
    const std::size_t stopped = FindIn(log, service_stops);
    return stopped < log.size() && FindIn(log, listening, stopped) < log.size();
  })) << manager.Output()
      << ::testing::PrintToString(app_.SystemLog());
  EXPECT_TRUE(manager.Alive());
  EXPECT_EQ(service.State(), ServiceState::kStopped);

  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
  ASSERT_TRUE(WaitUntil([&] { return service.State() == ServiceState::kRunning; }))
      << ::testing::PrintToString(app_.SystemLog());
  // Started once the manager had ended: the manager's last line comes
  // before the service's second start.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> log = app_.SystemLog();
    const std::size_t manager_ends = FindIn(log, "[INFO] Application stops.",
                                            FindIn(log, listening, FindIn(log, service_stops)));
    return FindIn(log, service_starts, manager_ends) < log.size();
  })) << ::testing::PrintToString(app_.SystemLog());
}

}  // namespace
}  // namespace ostrel::test
