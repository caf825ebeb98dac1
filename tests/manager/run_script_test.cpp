// scripts/run --manager without a display, as a terminal runs it: the
// script is the leader of the terminal's foreground process group. Ctrl+C
// (SIGINT to that group, once or again and again), SIGTERM to the script and
// a closed terminal (the shell's SIGHUP to that group) stop Ostrel as on a
// desktop (its stop lines in its log, exit code 0), then the private display
// ends, and nothing the script started is left running. The built programs
// of this build folder are run; nothing is built here.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform_service/test_support.h"

extern char** environ;

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pids of the processes whose environment holds `mark` (NAME=value).
std::vector<pid_t> MarkedProcesses(const std::string& mark) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string env = ReadAll(e.path() / "environ");
    std::size_t at = 0;
    while (at < env.size()) {
      const std::size_t end = std::min(env.find('\0', at), env.size());
      if (env.compare(at, end - at, mark) == 0) {
        out.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      at = end + 1;
    }
  }
  return out;
}

std::string Names(const std::vector<pid_t>& pids) {
  std::string out;
  for (pid_t p : pids) {
    std::string comm = ReadAll("/proc/" + std::to_string(p) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    out += (out.empty() ? "" : ", ") + comm + " (" + std::to_string(p) + ")";
  }
  return out;
}

// scripts/run --manager in a process group of its own, as a shell starts a
// foreground job; whatever it started is killed when this goes.
class RunScript {
 public:
  // `path_first`: a folder searched before PATH, for stand-in tools.
  RunScript(const fs::path& demo, const std::string& mark, const fs::path& path_first = {})
      : mark_(mark) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv = *e;
      if (kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          kv.rfind("XAUTHORITY=", 0) == 0 || kv.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
          kv.rfind("LSAN_OPTIONS=", 0) == 0)
        continue;
      if (!path_first.empty() && kv.rfind("PATH=", 0) == 0) {
        env.push_back("PATH=" + path_first.string() + ":" + kv.substr(5));
        continue;
      }
      env.push_back(kv);
    }
    const std::string ns = "ostrel-tests-run-script-" + std::to_string(::getpid());
    for (const std::string& kv : {
             "OSTREL_DEMO_DIR=" + demo.string(),
             std::string("OSTREL_RUN_BUILD_DIR=") + OSTREL_BUILD_DIR,
             "OSTREL_KERNEL_NAMESPACE=" + ns,
             std::string("OSTREL_SERVICE_BACKEND=local"),
             "OSTREL_SERVICE_REGISTRY=" + (demo / "services").string(),
             "OSTREL_REGISTRY_CURRENT_USER=" + (demo / "hkcu").string(),
             "OSTREL_REGISTRY_LOCAL_MACHINE=" + (demo / "hklm").string(),
             // Qt's own event loop, as in the other manager tests.
             std::string("QT_NO_GLIB=1"),
             // On a real X11 display Qt also loads the session bus library,
             // which keeps a block to the end (sanitizer builds only).
             std::string("LSAN_OPTIONS=suppressions=") + OSTREL_SOURCE_DIR +
                 "/tests/manager/lsan-x11.supp",
             mark,
         }) {
      env.push_back(kv);
    }
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out = (demo / "run.out").string();
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::string script = std::string(OSTREL_SOURCE_DIR) + "/scripts/run";
    std::string bash = "/bin/bash", flag = "--manager";
    char* argv[] = {bash.data(), script.data(), flag.data(), nullptr};
    if (::posix_spawn(&pid_, argv[0], &fa, &attr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~RunScript() {
    if (pid_ > 0 && !ended_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (pid_t p : MarkedProcesses(mark_)) ::kill(p, SIGKILL);
  }
  RunScript(const RunScript&) = delete;
  RunScript& operator=(const RunScript&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool Running() {
    if (ended_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended_ = true;
    status_ = status;
    return false;
  }
  // "exit N" or "killed by signal N".
  std::string End() const {
    if (!ended_) return "running";
    if (WIFEXITED(status_)) return "exit " + std::to_string(WEXITSTATUS(status_));
    return "killed by signal " + std::to_string(WTERMSIG(status_));
  }

 private:
  std::string mark_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The names of the processes still carrying `mark` once those ending have
// had a few seconds; empty when none is left.
std::string LeftRunning(const std::string& mark) {
  std::vector<pid_t> left;
  WaitFor(
      [&] {
        left = MarkedProcesses(mark);
        return left.empty();
      },
      std::chrono::seconds(5));
  return Names(left);
}

// The system log's lines, in file order.
std::string SystemLog(const fs::path& demo) {
  std::string all;
  if (!fs::exists(demo / "log")) return all;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(demo / "log"))
    if (e.path().filename().string().rfind("system_", 0) == 0) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) all += ReadAll(f);
  return all;
}

TEST(RunScript, CtrlCAndSigtermStopOstrelOnThePrivateDisplayThenTheDisplay) {
  const struct {
    const char* how;
    bool to_group;  // the terminal's Ctrl+C, else to the script alone
    int signal;
    bool repeated;  // sent again every few milliseconds until the script ends
  } cases[] = {
      {"Ctrl+C: SIGINT to the foreground process group", true, SIGINT, false},
      {"SIGTERM to the script", false, SIGTERM, false},
      {"terminal closed: the shell's SIGHUP to the foreground process group", true, SIGHUP, false},
      {"Ctrl+C pressed again and again while it stops", true, SIGINT, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir demo;
    fs::create_directories(demo.path() / "conf");
    // Kept by the script: port 0 lets the system choose, TCP off.
    std::ofstream(demo.path() / "conf" / "SysInit.ini")
        << "[System]\r\nInitStart=1\r\nSysLogUDPEnable=1\r\nSysLogPort=0\r\n"
        << "SysLogTCPEnable=0\r\nSysLogTCPPort=0\r\n[SysLog File Backup]\r\nEnable=1\r\n";
    const std::string mark =
        "OSTREL_RUN_SCRIPT_TEST=" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    RunScript run(demo.path(), mark);
    ASSERT_TRUE(run.Started());
    const auto said = [&] { return ReadAll(demo.path() / "run.out"); };
    ASSERT_TRUE(WaitFor(
        [&] {
          return SystemLog(demo.path()).find("Ostrel starts.") != std::string::npos ||
                 !run.Running();
        },
        180s))
        << said();
    ASSERT_TRUE(run.Running()) << "the script ended: " << run.End() << "\n" << said();
    ASSERT_NE(SystemLog(demo.path()).find("Ostrel starts."), std::string::npos) << said();

    const pid_t to = c.to_group ? -run.pid() : run.pid();
    ASSERT_EQ(::kill(to, c.signal), 0);
    if (c.repeated) {
      const auto end = std::chrono::steady_clock::now() + 120s;
      while (run.Running() && std::chrono::steady_clock::now() < end) {
        ::kill(to, c.signal);
        std::this_thread::sleep_for(5ms);
      }
    }
    EXPECT_TRUE(WaitFor([&] { return !run.Running(); }, 120s)) << said();
    EXPECT_EQ(run.End(), "exit 0") << said() << SystemLog(demo.path());
    const std::string log = SystemLog(demo.path());
    const std::size_t started = log.find("Ostrel starts.");
    EXPECT_NE(log.find("Ostrel stops.", started), std::string::npos) << log << said();
    EXPECT_NE(log.find("Application stops.", started), std::string::npos) << log << said();
    // Everything the script started has ended with it (the display
    // included): nothing carries its environment any more.
    EXPECT_EQ(LeftRunning(mark), "") << "still running";
  }
}

// Ctrl+C while the script still prepares the display, during a step that
// takes the signal itself and ends with 0 (xauth does): the start ends
// there, Ostrel never runs, the display goes, and the exit code says the
// script was interrupted.
TEST(RunScript, CtrlCDuringTheDisplaysStartEndsTheStartThere) {
  TempDir demo;
  fs::create_directories(demo.path() / "conf");
  std::ofstream(demo.path() / "conf" / "SysInit.ini")
      << "[System]\r\nInitStart=1\r\nSysLogUDPEnable=1\r\nSysLogPort=0\r\nSysLogTCPEnable=0\r\n";
  // xauth as the terminal sees it when Ctrl+C comes while the client's
  // cookie is written: the whole foreground group gets SIGINT, and xauth
  // ends with 0.
  TempDir tools;
  const std::string real_xauth = "/usr/bin/xauth";
  {
    std::ofstream xauth(tools.path() / "xauth");
    xauth << "#!/bin/bash\n"
          << "trap 'exit 0' INT\n"
          << real_xauth << " \"$@\"\n"
          << "case \"$*\" in *client.auth*) kill -INT 0 ;; esac\n";
  }
  fs::permissions(tools.path() / "xauth", fs::perms::owner_all);
  const std::string mark = "OSTREL_RUN_SCRIPT_TEST=" + std::to_string(::getpid()) + "-start";
  RunScript run(demo.path(), mark, tools.path());
  ASSERT_TRUE(run.Started());
  const auto said = [&] { return ReadAll(demo.path() / "run.out"); };
  ASSERT_TRUE(WaitFor([&] { return !run.Running(); }, 60s))
      << "Ostrel was started after Ctrl+C: " << SystemLog(demo.path()) << said();
  EXPECT_EQ(run.End(), "exit 130") << said();
  EXPECT_EQ(SystemLog(demo.path()).find("Ostrel starts."), std::string::npos);
  EXPECT_EQ(LeftRunning(mark), "") << "still running";
}

}  // namespace
}  // namespace ostrel::test
