// The manager as a process, another program holding its TCP port: the start
// fails whole (nothing of it stays bound), the box and the log name the
// port, and a later start-up tick takes it once it is free.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/service/module_support.h"
#include "tests/service/peers.h"
#include "tests/service/service_process.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ManagerListening : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the single-instance name or the services of another test.
    ::setenv("OSTREL_KERNEL_NAMESPACE",
             ("ostrel-tests-manager-listening-" + std::to_string(::getpid())).c_str(), 1);
    ::setenv("OSTREL_SERVICE_BACKEND", "local", 1);
    ::setenv("OSTREL_SERVICE_REGISTRY", (scratch_.path() / "services").c_str(), 1);
    ::setenv("OSTREL_REGISTRY_CURRENT_USER", (scratch_.path() / "hkcu").c_str(), 1);
    ::setenv("OSTREL_REGISTRY_LOCAL_MACHINE", (scratch_.path() / "hklm").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    fs::create_directories(app_.path() / "help");
    std::ofstream(app_.path() / "help" / "index.html") << "<h1>Ostrel</h1>";
  }
  bool Logged(const std::string& line) {
    const auto log = app_.SystemLog();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // The manager's printed boxes.
  std::string Output() {
    std::ifstream in(app_.path() / "service.out", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  TempDir scratch_;
  CollectorFolder app_;
};

TEST_F(ManagerListening, AHeldTcpPortLeavesNothingBoundAndIsNamedUntilItIsFree) {
  const int tcp = FreePort(SOCK_STREAM), udp = FreePort(SOCK_DGRAM);
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(tcp));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  WriteIni(app_, {.udp_port = std::to_string(udp), .tcp_port = std::to_string(tcp)});

  ServiceProcess manager(FAST_MANAGER, app_.path());
  ASSERT_TRUE(manager.Started());
  const std::string failure =
      "ERROR : Please send this error message to support@varnek.com for trouble solving. : "
      "SysLog TCP Port " +
      std::to_string(tcp) + " : Socket Error # 10048 Address already in use.";
  ASSERT_TRUE(WaitUntil([&] { return Logged("[ERROR] " + failure); }))
      << Output() << ::testing::PrintToString(app_.SystemLog());
  EXPECT_NE(Output().find("Error: " + failure + "\n"), std::string::npos) << Output();
  // The window shows it stopped, and nothing of the failed start listens.
  EXPECT_FALSE(Logged("[INFO] Ostrel starts."));
  EXPECT_TRUE(BindsOnLoopback(udp, SOCK_DGRAM));

  ::close(holder);
  ASSERT_TRUE(WaitUntil([&] { return Logged("[INFO] Ostrel starts."); }))
      << ::testing::PrintToString(app_.SystemLog());
  EXPECT_TRUE(TcpPortListening(tcp));
  EXPECT_FALSE(BindsOnLoopback(udp, SOCK_DGRAM));

  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.WaitExit(30s), 0);
  EXPECT_TRUE(BindsOnLoopback(udp, SOCK_DGRAM));
  EXPECT_TRUE(BindsOnLoopback(tcp, SOCK_STREAM));
  EXPECT_EQ(app_.SystemLog().back(), "[INFO] Application stops.");
}

}  // namespace
}  // namespace ostrel::test
