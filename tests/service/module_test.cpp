#include "service/ostrel_module.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "alarms/thread_snmp.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "foundation/system_log.h"
#include "platform/host/descriptor_share.h"
#include "service/tcp_budget.h"
#include "tests/service/drippers.h"
#include "tests/service/module_support.h"
#include "tests/service/peers.h"
#include "tests/support/soft_open_file_limit.h"

namespace ostrel::service {
namespace {

using test::BindsOnLoopback;
using test::CollectorFolder;
using test::PumpUntil;
using test::WriteIni;

std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// One message to the collector's UDP port, as a sender on this host would.
void SendPageMe(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string datagram = "<13>Dec 12 10:00:00 host1 app: page me";
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

// The log without the lines naming the ports chosen for "0" settings.
std::vector<std::string> WithoutChosenPorts(std::vector<std::string> log) {
  std::erase_if(log, [](const std::string& l) {
    return l.rfind("[INFO] SysLog ", 0) == 0 &&
           l.find(" Port 0 : listening on port ") != std::string::npos;
  });
  return log;
}

const std::string kStarts = "[INFO] Ostrel starts.";
const std::string kStops = "[INFO] Ostrel stops.";
const std::string kAppStops = "[INFO] Application stops.";
const std::string kUnhandled =
    "[ERROR] ERROR : Please send this error message to support@varnek.com for trouble solving. : ";

TEST(ServiceModule, StartUpStepFollowsTheListeningSettings) {
  struct Case {
    bool init_start, udp, tcp;
  } cases[] = {{true, true, true},
               {true, true, false},
               {true, false, true},
               {true, false, false},
               {false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "InitStart " << c.init_start << " UDP " << c.udp << " TCP " << c.tcp);
    CollectorFolder folder;
    WriteIni(folder, {.udp = c.udp, .tcp = c.tcp, .init_start = c.init_start});
    {
      TOstrel module(test::FastOptions());
      EXPECT_FALSE(module.PoolExists());
      ASSERT_TRUE(PumpUntil([&] { return !module.InitPending(); }));
      EXPECT_TRUE(module.PoolExists());
      EXPECT_EQ(module.UdpPort() != 0, c.init_start && c.udp);
      EXPECT_EQ(module.TcpPort() != 0, c.init_start && c.tcp);
      // Before "Ostrel starts." the ports the system chose for the "0" settings.
      std::vector<std::string> want;
      if (c.init_start && c.udp) {
        want.push_back("[INFO] SysLog UDP Port 0 : listening on port " +
                       std::to_string(module.UdpPort()) + ".");
      }
      if (c.init_start && c.tcp) {
        want.push_back("[INFO] SysLog TCP Port 0 : listening on port " +
                       std::to_string(module.TcpPort()) + ".");
      }
      want.push_back(c.init_start ? kStarts : kStops);
      EXPECT_EQ(folder.SystemLog(), want);
    }
    auto log = folder.SystemLog();
    EXPECT_EQ(log.back(), kAppStops);
    EXPECT_EQ(Count(log, kStops), 1u + (c.init_start ? 0u : 1u));
  }
}

// Serves this thread's messages until the module asks for the end; the
// quit's exit code, or nothing after the watchdog.
std::optional<std::uintptr_t> PumpUntilQuit() {
  platform::WindowMessage m;
  for (int i = 0; i < 1000; ++i) {
    if (platform::WaitForWindowMessage(20) != platform::WaitResult::kMessage) continue;
    if (platform::GetWindowMessage(m) == 0) return m.wparam;
    platform::DispatchWindowMessage(m);
  }
  return std::nullopt;
}

// A port text no tick can ever open ends the service with a failure, the
// key and the value named, nothing left bound.
TEST(ServiceModule, APortThatCanNeverBeOpenedIsAConfigurationErrorThatEndsTheService) {
  struct Case {
    const char* key;
    const char* value;
    const char* why;
  } cases[] = {{"SysLogPort", "70000", "'70000' is not a port from 0 to 65535"},
               {"SysLogPort", "-1", "'-1' is not a port from 0 to 65535"},
               {"SysLogPort", "abc", "'abc' is not a valid integer value"},
               {"SysLogTCPPort", "70000", "'70000' is not a port from 0 to 65535"},
               {"SysLogTCPPort", "-1", "'-1' is not a port from 0 to 65535"},
               {"SysLogTCPPort", "abc", "'abc' is not a valid integer value"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    CollectorFolder folder;
    const bool udp_key = std::string(c.key) == "SysLogPort";
    WriteIni(folder, {.udp_port = udp_key ? c.value : "0", .tcp_port = udp_key ? "0" : c.value});
    {
      TOstrel module(test::FastOptions());
      const auto code = PumpUntilQuit();
      foundation::ResetEndRequestForTesting();
      ASSERT_TRUE(code.has_value());
      EXPECT_EQ(*code, 1u);
      EXPECT_EQ(module.UdpPort(), 0);
      EXPECT_EQ(module.TcpPort(), 0);
      EXPECT_TRUE(module.InitPending());
      EXPECT_EQ(folder.SystemLog(),
                std::vector<std::string>{"[ERROR] Configuration error : [System] " +
                                         std::string(c.key) + "=" + c.value + " : " + c.why});
    }
    EXPECT_EQ(folder.SystemLog().back(), kAppStops);
  }
}

TEST(ServiceModule, AHeldPortLeavesNothingOpenAndIsTakenOnceFree) {
  CollectorFolder folder;
  // Hold a TCP port so the TCP receiver cannot bind it.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  const int udp_port = test::FreePort(SOCK_DGRAM);
  WriteIni(folder, {.udp_port = std::to_string(udp_port), .tcp_port = std::to_string(port)});

  TOstrelOptions options = test::FastOptions();
  options.ReportIntervalMs = 200;  // ten ticks or so per folded count
  TOstrel module(options);
  const std::string failure = kUnhandled + "SysLog TCP Port " + std::to_string(port) +
                              " : Socket Error # 10048 Address already in use.";
  const std::string folded_prefix = failure + " and ";
  auto folded = [&] {
    for (const auto& l : folder.SystemLog())
      if (l.rfind(folded_prefix, 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(PumpUntil(folded)) << ::testing::PrintToString(folder.SystemLog());
  EXPECT_TRUE(module.InitPending());
  // The UDP receiver this start opened is closed again: its port is free.
  EXPECT_EQ(module.UdpPort(), 0);
  EXPECT_EQ(module.TcpPort(), 0);
  EXPECT_TRUE(BindsOnLoopback(udp_port, SOCK_DGRAM));
  // One line per interval and the count of the rest, never one per tick.
  for (const auto& l : folder.SystemLog()) {
    EXPECT_TRUE(l == failure || l.rfind(folded_prefix, 0) == 0) << l;
  }
  EXPECT_LT(Count(folder.SystemLog(), failure), folder.SystemLog().size());

  ::close(holder);
  ASSERT_TRUE(PumpUntil([&] { return !module.InitPending(); }));
  EXPECT_EQ(module.TcpPort(), port);
  EXPECT_EQ(module.UdpPort(), udp_port);
  EXPECT_EQ(module.PoolsCreated(), 1);
  auto log = folder.SystemLog();
  EXPECT_EQ(Count(log, kStarts), 1u);
  EXPECT_EQ(log.back(), kStarts);
}

// Every try of the start-up step while a port is held fails; the line of
// the first is written and the rest are counted for the report interval.
// When listening starts, that count is written at once, not an interval
// later: failure lines plus counts are exactly the failed tries.
TEST(ServiceModule, TheTriesJustBeforeListeningStartsAreCountedWhenItStarts) {
  CollectorFolder folder;
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  WriteIni(folder, {.udp = false, .tcp_port = std::to_string(port)});

  TOstrelOptions options = test::FastOptions();
  options.ReportIntervalMs = 3600000;  // no interval ends within the test
  TOstrel module(options);
  // The module's messages served here, counting the start-up step's ticks
  // (its window's timer 1) that found it still pending: each is one try.
  int tries = 0;
  auto serve = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      platform::WindowMessage m;
      while (platform::PeekWindowMessage(m)) {
        if (m.message == platform::kMsgTimer && m.wparam == 1 && module.InitPending()) ++tries;
        platform::DispatchWindowMessage(m);
      }
      platform::WaitForWindowMessage(5);
    }
    return true;
  };
  const std::string failure = kUnhandled + "SysLog TCP Port " + std::to_string(port) +
                              " : Socket Error # 10048 Address already in use.";
  ASSERT_TRUE(serve([&] { return tries >= 5; })) << ::testing::PrintToString(folder.SystemLog());
  ::close(holder);
  ASSERT_TRUE(serve([&] { return !module.InitPending(); }));

  const auto log = folder.SystemLog();
  const std::string folded_prefix = failure + " and ";
  std::size_t written = 0, counted = 0;
  for (const auto& l : log) {
    if (l == failure) ++written;
    if (l.rfind(folded_prefix, 0) == 0) {
      counted += std::stoul(l.substr(folded_prefix.size()));
      EXPECT_EQ(l.substr(l.find(" more like it")), " more like it in the last 3600000 ms.") << l;
    }
  }
  EXPECT_EQ(written, 1u) << ::testing::PrintToString(log);
  EXPECT_EQ(written + counted, static_cast<std::size_t>(tries - 1))
      << ::testing::PrintToString(log);
  EXPECT_EQ(log.back(), kStarts);
}

// Items that hold their pool thread until cancelled.
struct Gate {
  std::atomic<int> started{0};
  std::atomic<int> freed{0};
};

class HoldingItem : public concurrency::TZoTPWorkItem {
 public:
  explicit HoldingItem(Gate& g) : g_(g) {}
  ~HoldingItem() override { ++g_.freed; }

 protected:
  void Execute() override {
    ++g_.started;
    while (!IsCanceled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

 private:
  Gate& g_;
};

TEST(ServiceModule, ShutdownCancelsAndWaitsForEveryItemBeforeFreeingThePool) {
  CollectorFolder folder;
  WriteIni(folder, {.udp = false, .tcp = false, .concurrent_alarms = 1});
  Gate gate;
  auto module = std::make_unique<TOstrel>(test::FastOptions());
  ASSERT_TRUE(PumpUntil([&] { return !module->InitPending(); }));
  for (int i = 0; i < 4; ++i) module->Pool()->Schedule(std::make_unique<HoldingItem>(gate));
  ASSERT_TRUE(PumpUntil([&] { return gate.started == 1; }));
  module.reset();
  // Every item was handed back and freed before the module was gone; the
  // waiting ones never ran.
  EXPECT_EQ(gate.freed, 4);
  EXPECT_EQ(gate.started, 1);
  EXPECT_EQ(folder.SystemLog().back(), kAppStops);
}

// A trap alarm waiting for the agent's sequence lock, which the test holds
// past the stop: an alarm the cancel cannot reach.
class CountedTrap : public alarms::ThreadSNMP {
 public:
  CountedTrap(Gate& g, snmp::TsaSNMPAgent* agent, int trap_port)
      : ThreadSNMP(agent, "127.0.0.1", 0, trap_port, "1.3.6.1.4.1.57207.1", "", "", 2, "", "",
                   "public", ""),
        g_(g) {}
  ~CountedTrap() override { ++g_.freed; }

 protected:
  void Execute() override {
    ++g_.started;
    ThreadSNMP::Execute();
  }

 private:
  Gate& g_;
};

// The stop's waits are bounded even for an alarm that ignores the cancel: the
// module is gone long before the alarm can end, "Application stops." is the
// last line, and the alarm, left to its thread, is never reported; when it
// finally runs, the agent it drives is still there.
TEST(ServiceModule, AlarmDeafToTheCancelDoesNotHoldTheStop) {
  CollectorFolder folder;
  // The trap channel on: the alarms' share of the descriptors is made for it.
  WriteIni(folder, {.udp = false, .tcp = false, .extra = "[SNMP Alarm]\r\nEnable=1\r\n"});
  TOstrelOptions options = test::FastOptions();
  options.StopWaitMs = 1000;
  options.LeftRunningWaitSeconds = 1;
  auto module = std::make_unique<TOstrel>(options);
  ASSERT_TRUE(PumpUntil([&] { return !module->InitPending(); }));
  ASSERT_NE(module->SNMPAgent, nullptr);
  snmp::TsaSNMPAgent* agent = module->SNMPAgent.get();

  std::mutex mu;
  std::condition_variable cv;
  bool locked = false, destroyed = false, gave_up = false;
  std::thread holder([&] {
    const auto sequence = agent->LockSequence();
    std::unique_lock l(mu);
    locked = true;
    cv.notify_all();
    // Watchdog far beyond the stop's bounds (1 + 1 s here), well below the
    // pool's default half minute.
    gave_up = !cv.wait_for(l, std::chrono::seconds(15), [&] { return destroyed; });
  });
  {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return locked; });
  }
  Gate gate;
  module->Pool()->Schedule(std::make_unique<CountedTrap>(gate, agent, test::FreePort(SOCK_DGRAM)));
  ASSERT_TRUE(PumpUntil([&] { return gate.started == 1; }));
  module.reset();
  {
    std::lock_guard l(mu);
    destroyed = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_FALSE(gave_up) << "the stop waited for the alarm";
  // Now it runs its sequence on the agent and frees itself.
  EXPECT_TRUE(test::WaitUntil([&] { return gate.freed == 1; }));
  EXPECT_EQ(
      folder.SystemLog(),
      (std::vector<std::string>{
          kStarts, kStops,
          "[WARMING] 1 alarms were still running 1 seconds after they were cancelled.",
          "[ERROR] ERR00401 : Alarming thread error. : TZoThreadPoolManager: 1 work items were "
          "still executing at "
          "destruction; each is freed when its Execute returns.",
          kAppStops}));
}

TEST(ServiceModule, ShutdownClosesAConnectionASenderKeepsOpen) {
  CollectorFolder folder;
  WriteIni(folder, {.udp = false});
  auto module = std::make_unique<TOstrel>(test::FastOptions());
  ASSERT_TRUE(PumpUntil([&] { return !module->InitPending(); }));
  test::Client sender(module->TcpPort());
  ASSERT_TRUE(sender.Send("<13>Dec 12 10:00:00 host1 app: held\n"));
  ASSERT_TRUE(test::WaitUntil([&] { return folder.BackupLines().size() == 1; }));
  module.reset();
  EXPECT_TRUE(sender.ReadUntilClosed());
  EXPECT_EQ(WithoutChosenPorts(folder.SystemLog()),
            (std::vector<std::string>{kStarts, kStops, kAppStops}));
}

bool StartsWith(const std::string& line, const std::string& prefix) {
  return line.rfind(prefix, 0) == 0;
}

// Slow senders holding every slot (and asking for more) do not lock a
// legitimate sender out: each of its messages is written, whether it opens a
// connection per message or keeps one open. The pressure is logged per
// interval with its counts.
TEST(ServiceModule, SlowSendersHoldingEverySlotDoNotLockOutALegitimateSender) {
  CollectorFolder folder;
  WriteIni(folder, {.udp = false});
  auto module = std::make_unique<TOstrel>(test::FastOptions());
  platform::TIdTCPServer& server = module->IdTCPSysLogServer;
  server.MaxConnections = 16;
  server.IdleAfter = 500;
  server.PressureInterval = 1000;
  ASSERT_TRUE(PumpUntil([&] { return !module->InitPending(); }));
  CollectorFolder::Configure([](foundation::Settings& s) { s.SysLogTCPTimeout = 3000; });
  test::Drippers drippers(module->TcpPort(), 200, std::chrono::milliseconds(300));
  ASSERT_TRUE(test::WaitUntil([&] { return server.ConnectionCount() >= 16; }));

  std::vector<std::string> expected;
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) {  // one connection per message, as logger does
    const std::string line = "<13>Dec 12 10:00:00 host1 app: once " + std::to_string(i);
    expected.push_back("[127.0.0.1] [User Level] [Notice] app: once " + std::to_string(i));
    senders.emplace_back([line, port = module->TcpPort()] {
      test::Client c(port);
      c.Send(line + "\n");
    });
  }
  senders.emplace_back([&expected, port = module->TcpPort()] {
    test::Client c(port);  // one connection kept open, a message every 100 ms
    for (int i = 0; i < 20; ++i) {
      c.Send("<13>Dec 12 10:00:00 host1 app: kept " + std::to_string(i) + "\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (int i = 0; i < 20; ++i)
    expected.push_back("[127.0.0.1] [User Level] [Notice] app: kept " + std::to_string(i));
  for (auto& t : senders) t.join();

  auto written = [&] {
    std::vector<std::string> got;
    for (const std::string& b : folder.BackupBodies())
      if (b.find(" app: ") != std::string::npos) got.push_back(b);
    std::sort(got.begin(), got.end());
    return got;
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(test::WaitUntil([&] { return written() == expected; }, std::chrono::seconds(60)));
  EXPECT_EQ(written(), expected);
  EXPECT_GT(server.EvictedCount(), 0u);
  EXPECT_EQ(server.RefusedCount(), 0u);
  EXPECT_GT(drippers.Closed(), 0u);
  EXPECT_TRUE(test::WaitUntil([&] {
    const std::vector<std::string> log = folder.SystemLog();
    return std::any_of(log.begin(), log.end(), [](const std::string& l) {
      return StartsWith(l, "[WARMING] TCP SysLog connection slots full; in the last 1 s: ") &&
             l.find(" idle connections closed to make room, ") != std::string::npos &&
             l.find(" of 16 in use.") != std::string::npos;
    });
  }));
}

// A sender dripping bytes that never end a line is closed after the TCP
// time-out, while it is still dripping.
TEST(ServiceModule, DripperIsClosedAfterTheTimeOutWhileStillDripping) {
  CollectorFolder folder;
  WriteIni(folder, {.udp = false});
  auto module = std::make_unique<TOstrel>(test::FastOptions());
  ASSERT_TRUE(PumpUntil([&] { return !module->InitPending(); }));
  CollectorFolder::Configure([](foundation::Settings& s) { s.SysLogTCPTimeout = 1000; });
  test::Drippers dripper(module->TcpPort(), 1, std::chrono::milliseconds(200));
  EXPECT_TRUE(test::WaitUntil([&] { return dripper.Closed() > 0; }));
  EXPECT_EQ(module->IdTCPSysLogServer.EvictedCount(), 0u);  // the time-out closed it
  EXPECT_GE(Count(folder.SystemLog(),
                  "[ERROR] ERR90006 : TCP SysLog connection is closed, while receiving SysLog."),
            1u);
}

TEST(ServiceModule, StuckConnectionGivesTheTcpLineAndIsStillJoined) {
  CollectorFolder folder;
  WriteIni(folder, {.udp = false});
  auto module = std::make_unique<TOstrel>(test::FastOptions());
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> handler_entered{false}, handler_ended{false};
  module->IdTCPSysLogServer.TerminateWaitTime = 50;
  module->IdTCPSysLogServer.OnExecute = [&](platform::TcpConnection& c) {
    handler_entered = true;
    std::unique_lock l(mu);
    cv.wait(l, [&] { return release; });  // deaf to the shutdown
    handler_ended = true;
    c.Disconnect();
  };
  ASSERT_TRUE(PumpUntil([&] { return !module->InitPending(); }));
  test::Client sender(module->TcpPort());
  ASSERT_TRUE(test::WaitUntil([&] { return handler_entered.load(); }));
  const std::string tcp_line = "[INFO] TCP SysLog connection is closed, while receiving SysLog.";
  std::thread releaser([&] {
    test::WaitUntil([&] { return Count(folder.SystemLog(), tcp_line) == 1; });
    std::lock_guard l(mu);
    release = true;
    cv.notify_all();
  });
  module.reset();
  releaser.join();
  EXPECT_TRUE(handler_ended);
  EXPECT_EQ(WithoutChosenPorts(folder.SystemLog()),
            (std::vector<std::string>{kStarts, kStops, tcp_line, kAppStops}));
}

TEST(ServiceModule, HouseKeepingTimerDeletesTheFilesOfTheirAge) {
  CollectorFolder folder;
  WriteIni(folder, {.udp = false, .tcp = false, .init_start = false});
  const auto day = [](int days_ago) {
    std::time_t t = std::time(nullptr) - days_ago * 86400;
    char b[16];
    std::strftime(b, sizeof b, "%Y-%m-%d", std::localtime(&t));
    return std::string(b);
  };
  const auto log = folder.path() / "log";
  for (const char* prefix : {"system_", "syslog_"}) {
    std::ofstream(log / (prefix + day(7) + ".log")) << "old\r\n";
    std::ofstream(log / (prefix + day(8) + ".log")) << "older\r\n";
  }
  auto options = test::FastOptions();
  options.HouseKeepIntervalMs = 10;
  TOstrel module(options);
  ASSERT_TRUE(PumpUntil([&] {
    return !std::filesystem::exists(log / ("system_" + day(7) + ".log")) &&
           !std::filesystem::exists(log / ("syslog_" + day(7) + ".log"));
  }));
  EXPECT_TRUE(std::filesystem::exists(log / ("system_" + day(8) + ".log")));
  EXPECT_TRUE(std::filesystem::exists(log / ("syslog_" + day(8) + ".log")));
}

// A received message goes out on an enabled channel: here syslog forwarding
// to a receiver of the test's own, with the alarm text the intake built.
TEST(ServiceModule, ReceivedMessagesAreForwardedOnAnEnabledChannel) {
  int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_in r{};
  r.sin_family = AF_INET;
  r.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&r), sizeof r), 0);
  socklen_t rlen = sizeof r;
  ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr*>(&r), &rlen), 0);
  timeval tv{10, 0};
  ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  CollectorFolder folder;
  WriteIni(folder, {.tcp = false,
                    .extra = "[SysLog Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" +
                             std::to_string(ntohs(r.sin_port)) + "\r\n"});
  TOstrel module(test::FastOptions());
  ASSERT_TRUE(PumpUntil([&] { return !module.InitPending(); }));
  SendPageMe(module.UdpPort());

  // The item runs on a pool thread; its completion is served by the pump.
  std::string forwarded;
  std::atomic<bool> got{false};
  std::thread reader([&] {
    char buf[2048];
    ssize_t n = ::recv(receiver, buf, sizeof buf, 0);
    if (n > 0) forwarded.assign(buf, static_cast<size_t>(n));
    got = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return got && module.Pool()->OutstandingCount() == 0; }));
  reader.join();
  ::close(receiver);
  EXPECT_EQ(forwarded.rfind("<0>", 0), 0u) << forwarded;
  EXPECT_NE(forwarded.find("host1 User Level Notice  page me"), std::string::npos) << forwarded;
  // A delivered alarm writes no failure line.
  for (const auto& line : folder.SystemLog()) {
    EXPECT_EQ(line.find("Alarming Message"), std::string::npos) << line;
  }
}

std::vector<std::string> LimitLines(const CollectorFolder& folder) {
  std::vector<std::string> lines;
  for (const auto& l : folder.SystemLog())
    if (l.rfind("[INFO] Open file limit ", 0) == 0) lines.push_back(l);
  return lines;
}

std::size_t Figure(const std::string& line, const std::string& before) {
  const std::size_t at = line.find(before);
  return at == std::string::npos ? 0 : std::stoul(line.substr(at + before.size()));
}

// The split of the open-file limit follows the alarm settings while the
// collector runs: the first channel enabled (before its first alarm runs)
// and a higher NoConcurrentAlarm (within the second, with no message) each
// give the alarms their share from the TCP connections' and log the figures.
TEST(ServiceModule, TheDescriptorSplitFollowsTheAlarmSettings) {
  test::SoftOpenFileLimit limit(1024);
  const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in r{};
  r.sin_family = AF_INET;
  r.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&r), sizeof r), 0);
  socklen_t rlen = sizeof r;
  ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr*>(&r), &rlen), 0);

  CollectorFolder folder;
  WriteIni(folder, {.concurrent_alarms = 50});
  TOstrelOptions options = test::FastOptions();
  options.LogOpenFileLimit = true;
  TOstrel module(options);
  ASSERT_TRUE(PumpUntil([&] { return !module.InitPending(); }));
  ASSERT_EQ(LimitLines(folder).size(), 1u);
  const std::string start = LimitLines(folder)[0];
  EXPECT_NE(start.find(" 0 for alarms."), std::string::npos) << start;
  EXPECT_EQ(platform::AlarmDescriptors().Limit(), 0u);
  const std::size_t start_cap = Figure(start, "at most ");

  struct Step {
    const char* what;
    std::function<void(foundation::Settings&)> change;
    bool message;  // a message brings the change in, or the timer alone
    std::size_t for_alarms;
  } steps[] = {
      {"the first channel enabled",
       [&](foundation::Settings& s) {
         s.SysLogAlarmEnable = true;
         s.SysLogAlarmIP = "127.0.0.1";
         s.SysLogAlarmPort = ntohs(r.sin_port);
       },
       true, 50 * kDescriptorsPerAlarm},
      {"NoConcurrentAlarm raised", [](foundation::Settings& s) { s.NoConcurrentAlarm = 100; },
       false, 100 * kDescriptorsPerAlarm},
  };
  std::size_t lines = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    CollectorFolder::Configure(step.change);
    if (step.message) SendPageMe(module.UdpPort());
    ASSERT_TRUE(PumpUntil([&] { return LimitLines(folder).size() == lines + 1; }));
    const std::string line = LimitLines(folder)[lines++];
    EXPECT_EQ(Figure(line, "listeners, "), step.for_alarms) << line;
    EXPECT_EQ(platform::AlarmDescriptors().Limit(), step.for_alarms);
    const std::size_t cap = Figure(line, "at most ");
    EXPECT_LT(cap, start_cap) << line;
    EXPECT_EQ(module.IdTCPSysLogServer.DescriptorSlots.load(), cap);
  }
  // The first alarm after the channel was enabled found its share.
  char forwarded[2048];
  timeval tv{10, 0};
  ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_GT(::recv(receiver, forwarded, sizeof forwarded, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return module.Pool()->OutstandingCount() == 0; }));
  for (const auto& line : folder.SystemLog())
    EXPECT_EQ(line.find("Alarming Message"), std::string::npos) << line;
  ::close(receiver);
}

// A buffer size past any datagram is clamped when the settings are loaded,
// so the listener runs with a datagram's worth; and a listener that fails
// later is not left silent.
TEST(ServiceModule, AbsurdBufferSizeIsClampedAndAFailedListenerIsLogged) {
  CollectorFolder folder;
  WriteIni(folder, {.tcp = false, .system = "SysLogBufferSize=2147483647\r\n"});
  TOstrel module(test::FastOptions());
  ASSERT_TRUE(PumpUntil([&] { return !module.InitPending(); }));
  EXPECT_EQ(module.IdSyslogServer.BufferSize(), 65535);
  ASSERT_TRUE(module.IdSyslogServer.Active());

  int socket_fd = -1;  // the listener's own socket, by its port
  for (int fd = 3; fd < 1024 && socket_fd < 0; ++fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int type = 0;
    socklen_t type_len = sizeof type;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == module.UdpPort() &&
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) == 0 && type == SOCK_DGRAM) {
      socket_fd = fd;
    }
  }
  ASSERT_GE(socket_fd, 0);
  const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(::dup2(file, socket_fd), 0);  // its next receive fails for good
  ::close(file);
  // An idle listener sleeps until a datagram comes: this one brings the receive.
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(module.UdpPort()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string datagram = "<13>Dec 12 10:00:00 host1 app: wake";
  ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
  ::close(sender);
  ASSERT_TRUE(PumpUntil([&] { return !module.IdSyslogServer.Active(); }));
  EXPECT_EQ(Count(folder.SystemLog(),
                  "[ERROR] UDP SysLog listener stopped: Socket Error # 10038 Socket operation on "
                  "non-socket."),
            1u)
      << ::testing::PrintToString(folder.SystemLog());
}

// Without the trap engine the collector runs on; the log says why there is
// none, not only that the component could not be made.
TEST(ServiceModule, MissingTrapEngineIsLoggedWithTheLoadersExplanation) {
  CollectorFolder folder;
  WriteIni(folder, {.udp = false, .tcp = false, .init_start = false});
  snmp::LoadSnmpEngine("/nonexistent-ostrel", /*allow_memory=*/false);  // nowhere to load from
  const std::string why = snmp::EngineLoadFailure();
  {
    TOstrel module(test::FastOptions());
    EXPECT_EQ(module.SNMPAgent, nullptr);
  }
  snmp::LoadSnmpEngine("/nonexistent");  // back as the test environment had it
  ASSERT_FALSE(why.empty());
  const auto log = folder.SystemLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], kUnhandled + "-1: SNMPAgent: Error creating component : " + why);
}

TEST(ServiceModule, ServiceEventsOnlyLogAndAccept) {
  CollectorFolder folder;
  WriteIni(folder, {.udp = false, .tcp = false, .init_start = false});
  TOstrel module(test::FastOptions());
  EXPECT_TRUE(module.OnStart());
  EXPECT_TRUE(module.OnStop());
  EXPECT_EQ(folder.SystemLog(),
            (std::vector<std::string>{"[INFO] Window Service Application starts.",
                                      "[INFO] Window Service Application stops."}));
  EXPECT_TRUE(module.InitPending());  // the start-up step is the timer's, not the start's
}

// The end a fatal error asks for is a failure, so systemd's on-failure
// restart brings the collector back; exit code 0 would leave it down.
TEST(ServiceModule, EndAskedForAfterAFatalErrorQuitsWithAFailureCode) {
  CollectorFolder folder;
  WriteIni(folder, {.udp = false, .tcp = false, .init_start = false});
  TOstrel module(test::FastOptions());
  foundation::RequestProgramEnd();
  platform::WindowMessage m;
  int got = 1;
  for (int i = 0; i < 1000 && got != 0; ++i) {
    if (platform::WaitForWindowMessage(20) == platform::WaitResult::kMessage) {
      got = platform::GetWindowMessage(m);
      if (got == 1) platform::DispatchWindowMessage(m);
    }
  }
  foundation::ResetEndRequestForTesting();
  ASSERT_EQ(got, 0) << "no quit message";
  EXPECT_EQ(m.wparam, 1u);
}

}  // namespace
}  // namespace ostrel::service
