/*
 * Runs ServiceHost over a ScriptedModule that drives its own lifecycle: a timer on the main
 * thread's message window sends this process SIGHUP and stop signals, each only once the journal
 * shows the step before it was handled. The Journal records every callback with the thread it ran
 * on, so tests check order and thread together; in the expected runs create, exception and destroy
 * happen on the main thread, start, stop and hangup on the other. Further tests cover a refused
 * stop, the registry state while the module lives, hangups, a stop signal during destruction,
 * switch parsing, and install or uninstall routed to a recording ServiceControl.
 */
#include "platform/svchost/service_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/msgwin/msgwin.h"
#include "platform/svcctl/local_service_control.h"
#include "platform/svchost/service_switches.h"
#include "tests/platform_service/test_support.h"

namespace ostrel::platform {
namespace {

// Shared by the test and the module's callbacks on both threads; mu guards events, and main is
// taken when the Journal is made, so it must be made on the thread that calls Run.
struct Journal {
  std::mutex mu;
  std::vector<std::string> events;
  std::thread::id main = std::this_thread::get_id();
  std::thread::id service;
  void Add(const std::string& e) {
    std::lock_guard l(mu);
    events.push_back(e);
  }
  std::string Where() {
    std::lock_guard l(mu);
    return std::this_thread::get_id() == main ? "main" : "other";
  }
  bool Has(const std::string& e) {
    std::lock_guard l(mu);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
};

// Drives itself from a timer on the main thread: it sends the stop signal
// once the previous step has been seen, so no outside thread is needed.
class ScriptedModule : public ServiceModule {
 public:
  // requests_ is one stop signal per refusal plus the one that is accepted: one refusal gives two
  // SIGTERMs and two stop events.
  ScriptedModule(Journal& j, int signal, int refusals, std::function<void()> on_destroy = {},
                 int hangups = 0)
      : j_(j),
        signal_(signal),
        refusals_(refusals),
        requests_(static_cast<std::size_t>(refusals) + 1),
        on_destroy_(std::move(on_destroy)),
        hangups_(static_cast<std::size_t>(hangups)) {
    j_.Add("create@" + j_.Where());
    // The timer's messages reach Tick through this window, on the thread that made it.
    window_ = std::make_unique<MessageWindow>([this](WindowMessage& m) { return Tick(m); });
    SetWindowTimer(window_->handle(), 1, 10);
  }
  ~ScriptedModule() override {
    j_.Add("destroy@" + j_.Where());
    if (on_destroy_) on_destroy_();
  }
  bool OnStart() override {
    j_.Add("start@" + j_.Where());
    return true;
  }
  bool OnStop() override {
    j_.Add("stop@" + j_.Where());
    // Refuses while refusals remain: with refusals_ 1 the first call sees 1 and returns false, the
    // second sees 0 and returns true.
    return refusals_-- <= 0;
  }
  void OnHangup() override { j_.Add("hangup@" + j_.Where()); }
  void OnException(const std::exception& e) override {
    j_.Add(std::string("exception@") + j_.Where() + ":" + e.what());
  }

 private:
  std::intptr_t Tick(WindowMessage& m) {
    // Non-timer messages, and every tick before OnStart has run on the service thread, do nothing.
    if (m.message != kMsgTimer || !j_.Has("start@other")) return 0;
    ++ticks_;
    // The first tick checks that SIGPIPE is ignored, then throws; the expected runs show the host
    // passing it to OnException on the main thread and going on.
    if (ticks_ == 1) {
      // A write to a closed peer must not kill the process.
      int sv[2];
      ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
      ::close(sv[1]);
      j_.Add(::write(sv[0], "x", 1) < 0 && errno == EPIPE ? "sigpipe ignored" : "write?");
      ::close(sv[0]);
      throw std::runtime_error("tick failed");
    }
    // Counts the stop and hangup callbacks seen so far, under the journal's lock.
    std::size_t stops = 0, hangups = 0;
    {
      std::lock_guard l(j_.mu);
      for (auto& e : j_.events) {
        stops += e.rfind("stop@", 0) == 0;
        hangups += e.rfind("hangup@", 0) == 0;
      }
    }
    // With hangups_ 2: SIGHUP goes out when 0 hangups were seen, the next when 1 was seen, and no
    // stop signal is sent meanwhile.
    if (hangups_sent_ < hangups_) {  // each one seen before the next, then the stop
      if (hangups == hangups_sent_) {
        ++hangups_sent_;
        ::kill(::getpid(), SIGHUP);
      }
      return 0;
    }
    // Waits until the last hangup sent has been handled.
    if (hangups < hangups_sent_) return 0;
    // A stop signal goes out only when every earlier one has produced a stop callback, up to
    // requests_ signals.
    if (stops == signals_sent_ && signals_sent_ < requests_) {
      ++signals_sent_;
      ::kill(::getpid(), signal_);
    }
    return 0;
  }

  Journal& j_;
  int signal_;
  int refusals_;
  std::size_t requests_;
  std::function<void()> on_destroy_;
  std::unique_ptr<MessageWindow> window_;
  std::size_t hangups_;
  int ticks_ = 0;
  std::size_t signals_sent_ = 0;
  std::size_t hangups_sent_ = 0;
};

// Runs one scripted service, expects exit code 0 and returns the journal's events.
std::vector<std::string> RunScripted(int signal, int refusals) {
  Journal j;
  ServiceHost host("HostTest", "HostTest");
  const int code = host.Run([&] { return std::make_unique<ScriptedModule>(j, signal, refusals); });
  EXPECT_EQ(code, 0);
  return j.events;
}

// One run per test process: the host owns the process's signal handling.
class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsTheServiceInOrder) {
  // The full order for an accepted stop, whichever of SIGTERM or SIGINT ends it.
  EXPECT_EQ(RunScripted(GetParam(), 0),
            (std::vector<std::string>{"create@main", "start@other", "sigpipe ignored",
                                      "exception@main:tick failed", "stop@other", "destroy@main"}));
}

INSTANTIATE_TEST_SUITE_P(ServiceHost, StopSignal, ::testing::Values(SIGTERM, SIGINT));

TEST(ServiceHost, RefusedStopKeepsRunningUntilTheNextRequest) {
  auto events = RunScripted(SIGTERM, 1);
  // The refused stop and the accepted one each call OnStop once.
  EXPECT_EQ(std::count(events.begin(), events.end(), "stop@other"), 2);
  EXPECT_EQ(events.back(), "destroy@main");
}

TEST(ServiceHost, CountsAsRunningUntilTheModuleIsDestroyed) {
  test::TempDir tmp;
  const auto root = tmp.path() / "registry";
  LocalServiceControl control(root);
  // The service is installed in a private registry, and the environment variable points the host
  // at it.
  ASSERT_TRUE(control.Install("HostTest", "HostTest", "/proc/self/exe"));
  ::setenv("OSTREL_SERVICE_REGISTRY", root.c_str(), 1);
  Journal j;
  ServiceState during = ServiceState::kNotInstalled;
  ServiceHost host("HostTest", "HostTest");
  host.Run([&] {
    // on_destroy asks the registry's state from inside the module's destructor.
    return std::make_unique<ScriptedModule>(j, SIGTERM, 0,
                                            [&] { during = control.Query("HostTest"); });
  });
  ::unsetenv("OSTREL_SERVICE_REGISTRY");
  // Still running while the module is destroyed; stopped once Run has returned.
  EXPECT_EQ(during, ServiceState::kRunning);
  EXPECT_EQ(control.Query("HostTest"), ServiceState::kStopped);
}

TEST(ServiceHost, HangupCallsOnHangupAndNeverEndsTheService) {
  Journal j;
  ServiceHost host("HostTest", "HostTest");
  // Two hangups, each handled before the next is sent, then one SIGTERM.
  const int code = host.Run(
      [&] { return std::make_unique<ScriptedModule>(j, SIGTERM, 0, std::function<void()>{}, 2); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(j.events, (std::vector<std::string>{"create@main", "start@other", "sigpipe ignored",
                                                "exception@main:tick failed", "hangup@other",
                                                "hangup@other", "stop@other", "destroy@main"}));
}

TEST(ServiceHost, StopRequestWhileStoppingIsAbsorbed) {
  Journal j;
  ServiceHost host("HostTest", "HostTest");
  const int code = host.Run([&] {
    // A second SIGTERM arrives while the module is being destroyed.
    return std::make_unique<ScriptedModule>(j, SIGTERM, 0, [] { ::kill(::getpid(), SIGTERM); });
  });
  EXPECT_EQ(code, 0);  // and this process is still alive
  EXPECT_EQ(j.events.back(), "destroy@main");
}

// Switches match only the exact word after one slash or dash, in any case; "/uninstall /install"
// sets only install.
TEST(ServiceSwitches, AnyCaseWithSlashOrDash) {
  struct Case {
    std::vector<const char*> args;
    bool install, uninstall, silent;
  } cases[] = {
      {{}, false, false, false},
      {{"/INSTALL"}, true, false, false},
      {{"-install"}, true, false, false},
      {{"/Install", "-SiLeNt"}, true, false, true},
      {{"-UNINSTALL", "/silent"}, false, true, true},
      {{"/uninstall", "/install"}, true, false, false},
      {{"install"}, false, false, false},
      {{"/installx", "--install", "\\install"}, false, false, false},
  };
  for (const auto& c : cases) {
    // The program name goes first, as argv[0].
    std::vector<const char*> argv{"OstrelService"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto s = ParseServiceSwitches(static_cast<int>(argv.size()), argv.data());
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(s.install, c.install) << label;
    EXPECT_EQ(s.uninstall, c.uninstall) << label;
    EXPECT_EQ(s.silent, c.silent) << label;
  }
}

// Logs Install and Remove calls with their arguments into the caller's vector and returns the
// fixed result; Start, Stop and Query always fail.
class RecordingControl : public ServiceControl {
 public:
  explicit RecordingControl(std::vector<std::string>* calls, bool result)
      : calls_(calls), result_(result) {}
  bool Install(const std::string& n, const std::string& d, const std::string& b) override {
    calls_->push_back("install " + n + " " + d + " " + b);
    return result_;
  }
  bool Remove(const std::string& n) override {
    calls_->push_back("remove " + n);
    return result_;
  }
  bool Start(const std::string&) override { return false; }
  bool Stop(const std::string&) override { return false; }
  ServiceState Query(const std::string&) override { return ServiceState::kNotInstalled; }

 private:
  std::vector<std::string>* calls_;
  bool result_;
};

TEST(ServiceHost, InstallAndUninstallGoToTheControlLayerAndEnd) {
  // The resolved path of this test program, which the host passes to Install as the binary.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  struct Case {
    std::vector<const char*> argv;
    bool result;
    std::string call, out;
    int code;
  } cases[] = {
      {{"x", "/install"},
       true,
       "install Ostrel Ostrel " + self,
       "Service Ostrel installed successfully.\n",
       0},
      {{"x", "-INSTALL", "-silent"}, true, "install Ostrel Ostrel " + self, "", 0},
      {{"x", "/uninstall"}, true, "remove Ostrel", "Service Ostrel uninstalled successfully.\n", 0},
      {{"x", "/uninstall"}, false, "remove Ostrel", "", 1},
  };
  // Each case must make exactly one control call, print the success line unless silent, and return
  // 1 when the control layer fails.
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    bool created = false;
    // The third argument makes the ServiceControl that Main uses.
    ServiceHost host("Ostrel", "Ostrel",
                     [&] { return std::make_unique<RecordingControl>(&calls, c.result); });
    testing::internal::CaptureStdout();
    int code = host.Main(static_cast<int>(c.argv.size()), c.argv.data(), [&] {
      created = true;
      // Main must not call this factory for install or uninstall.
      return std::unique_ptr<ServiceModule>();
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(calls, std::vector<std::string>{c.call});
    EXPECT_FALSE(created);
  }
}

}  // namespace
}  // namespace ostrel::platform
