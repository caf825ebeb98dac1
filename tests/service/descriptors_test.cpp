// OstrelService started under systemd's soft open-file limit of 1,024, with
// more idle TCP connections than that: the service says what limit it has,
// connections never take the descriptors its files need, and senders that
// come later are still heard, by closing the longest-idle connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/service/module_support.h"
#include "tests/service/peers.h"
#include "tests/service/service_process.h"

namespace ostrel::service {
namespace {

using namespace std::chrono_literals;
using test::CollectorFolder;
using test::ServiceProcess;
using test::WaitUntil;

constexpr std::size_t kIdleConnections = 1500;

// The test's own soft limit raised to its hard one for its client sockets,
// and put back at the end.
class OwnLimitRaised {
 public:
  OwnLimitRaised() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit raised = old_;
    raised.rlim_cur = old_.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  ~OwnLimitRaised() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  OwnLimitRaised(const OwnLimitRaised&) = delete;
  OwnLimitRaised& operator=(const OwnLimitRaised&) = delete;
  rlim_t hard() const { return old_.rlim_max; }

 private:
  rlimit old_{};
};

// Idle clients of 127.0.0.1:port; closed with the object.
class IdleClients {
 public:
  IdleClients(int port, std::size_t n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (std::size_t i = 0; i < n; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      fds_.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
        return;
    }
  }
  ~IdleClients() {
    for (int fd : fds_) ::close(fd);
  }
  IdleClients(const IdleClients&) = delete;
  IdleClients& operator=(const IdleClients&) = delete;

  std::size_t size() const { return fds_.size(); }
  // Every connection has been taken by the listener's backlog or the service.
  bool AllConnected() const {
    for (int fd : fds_) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 0) != 1) return false;
      int error = 0;
      socklen_t len = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error != 0) return false;
    }
    return true;
  }

 private:
  std::vector<int> fds_;
};

std::string LineStartingWith(const std::vector<std::string>& log, const std::string& prefix) {
  for (const auto& l : log)
    if (l.rfind(prefix, 0) == 0) return l;
  return {};
}

int ChosenTcpPort(const std::vector<std::string>& log) {
  const std::string prefix = "[INFO] SysLog TCP Port 0 : listening on port ";
  const std::string line = LineStartingWith(log, prefix);
  return line.empty() ? 0 : std::atoi(line.c_str() + prefix.size());
}

bool Heard(const CollectorFolder& app, const std::string& text) {
  for (const auto& l : app.BackupLines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(OstrelServiceDescriptors, LaterSendersAreHeardPastTheSoftLimitOf1024) {
  struct Case {
    const char* limits;  // what the shell sets before it runs the service
    const char* said;    // how the limit line starts
    bool raised;
  } cases[] = {
      // The hard limit is higher: the service raises its soft limit.
      {"ulimit -Sn 1024", "[INFO] Open file limit ", true},
      // Nothing to raise: 1,024 it is, and the cap is made to fit.
      {"ulimit -Sn 1024 && ulimit -Hn 1024",
       "[INFO] Open file limit 1024 (hard limit 1024): ", false},
  };
  OwnLimitRaised own;
  if (own.hard() != RLIM_INFINITY && own.hard() < kIdleConnections + 256)
    GTEST_SKIP() << "the hard open-file limit " << own.hard() << " leaves no room for "
                 << kIdleConnections << " client sockets";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limits);
    CollectorFolder app;
    test::WriteIni(app, {.udp = false, .tcp = true, .tcp_timeout = 60000});
    ServiceProcess service(OSTREL_SERVICE, app.path(),
                           {"/bin/sh", "-c", std::string(c.limits) + " && exec \"$0\""});
    ASSERT_TRUE(service.Started());
    ASSERT_TRUE(WaitUntil([&] { return ChosenTcpPort(app.SystemLog()) != 0; }, 60s))
        << ::testing::PrintToString(app.SystemLog());
    const int port = ChosenTcpPort(app.SystemLog());
    const std::string limit_line = LineStartingWith(app.SystemLog(), "[INFO] Open file limit ");
    EXPECT_EQ(limit_line.rfind(c.said, 0), 0u) << limit_line;
    EXPECT_EQ(limit_line.find("(raised from 1024, ") != std::string::npos, c.raised) << limit_line;

    IdleClients idle(port, kIdleConnections);
    ASSERT_EQ(idle.size(), kIdleConnections);
    ASSERT_TRUE(WaitUntil([&] { return idle.AllConnected(); }, 60s));
    // Each sender comes once the one before was heard.
    for (int i = 1; i <= 3; ++i) {
      const std::string text = "later sender " + std::to_string(i);
      ASSERT_EQ(test::Logger(true, port, "late", text + "\n"), 0);
      EXPECT_TRUE(WaitUntil([&] { return Heard(app, text); }, 60s)) << text;
    }
    for (const auto& l : app.SystemLog())
      EXPECT_EQ(l.find("Too many open files"), std::string::npos) << l;
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(120s), 0);
  }
}

}  // namespace
}  // namespace ostrel::service
