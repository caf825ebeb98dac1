// OstrelService started under systemd's soft open-file limit of 1,024, with
// more idle TCP connections than that: the service says what limit it has,
// connections never take the descriptors its files need, and senders that
// come later are still heard, by closing the longest-idle connections. And
// under a limit of 1,024 with SMS alarms held by an SMSC that never answers:
// the alarms never take the descriptors of the connections it announced.
// And started with its open-file limit full: one line names the limit, and
// the service ends with a failure instead of trying again for ever.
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/net/socket_errors.h"
#include "service/service_messages.h"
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
  // One message on each, ending in "<text> <index>"; false when one could
  // not be written whole (the service had closed it).
  bool SendOnEach(const std::string& text) const {
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      const std::string line =
          "<13>Dec 12 12:00:00 host idle: " + text + " " + std::to_string(i) + "\n";
      if (::send(fds_[i], line.data(), line.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(line.size()))
        return false;
    }
    return true;
  }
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

int ChosenPort(const std::vector<std::string>& log, const std::string& kind) {
  const std::string prefix = "[INFO] SysLog " + kind + " Port 0 : listening on port ";
  const std::string line = LineStartingWith(log, prefix);
  return line.empty() ? 0 : std::atoi(line.c_str() + prefix.size());
}

int ChosenTcpPort(const std::vector<std::string>& log) { return ChosenPort(log, "TCP"); }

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
    // The limit line follows the listening line: wait for both.
    ASSERT_TRUE(WaitUntil(
        [&] {
          const auto log = app.SystemLog();
          return ChosenTcpPort(log) != 0 &&
                 !LineStartingWith(log, "[INFO] Open file limit ").empty();
        },
        60s))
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

// An SMSC that takes connections (the kernel completes them) and never says
// a word: each SMS alarm holds its descriptors for its whole time-out.
class SilentSmsc {
 public:
  SilentSmsc() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, SOMAXCONN);
  }
  ~SilentSmsc() { ::close(fd_); }
  SilentSmsc(const SilentSmsc&) = delete;
  SilentSmsc& operator=(const SilentSmsc&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

void SendDatagrams(int port, int n) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < n; ++i) {
    const std::string text = "<11>Dec 12 12:00:00 web01 app: burst " + std::to_string(i);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
}

std::size_t AnnouncedCap(const std::string& limit_line) {
  const std::string before = ": at most ";
  const std::size_t at = limit_line.find(before);
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::atoi(limit_line.c_str() + at + before.size()));
}

bool Logged(const CollectorFolder& app, const std::string& text) {
  for (const auto& l : app.SystemLog())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(OstrelServiceDescriptors, AlarmsNeverTakeTheDescriptorsOfTheAnnouncedConnections) {
  OwnLimitRaised own;
  if (own.hard() != RLIM_INFINITY && own.hard() < 1024 + 256)
    GTEST_SKIP() << "the hard open-file limit " << own.hard() << " leaves no room for the clients";
  SilentSmsc smsc;
  CollectorFolder app;
  // The default limits: 500 alarms running, 1,000 waiting.
  test::WriteIni(
      app, {.udp = true,
            .tcp = true,
            .concurrent_alarms = 500,
            .tcp_timeout = 60000,
            .extra = "[SMS Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" +
                     std::to_string(smsc.port()) + "\r\nPhone=447700900123\r\nTimeout=5000\r\n"});
  ServiceProcess service(OSTREL_SERVICE, app.path(),
                         {"/bin/sh", "-c", "ulimit -Sn 1024 && ulimit -Hn 1024 && exec \"$0\""});
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(WaitUntil([&] { return Logged(app, std::string(kListeningStarts)); }, 60s));
  const std::vector<std::string> log = app.SystemLog();
  const int udp = ChosenPort(log, "UDP"), tcp = ChosenTcpPort(log);
  const std::string limit_line = LineStartingWith(log, "[INFO] Open file limit 1024 ");
  const std::size_t cap = AnnouncedCap(limit_line);
  ASSERT_GT(cap, 5u) << limit_line;

  // A burst whose SMS alarms fill the running places and the waiting room;
  // those that run hold the SMSC for their whole time-out.
  SendDatagrams(udp, 1400);
  const std::string shortage = platform::DescriptorShortageText();
  // The alarms have used their share of the descriptors up.
  ASSERT_TRUE(WaitUntil([&] { return Logged(app, shortage); }, 60s));

  IdleClients idle(tcp, cap - 5);
  ASSERT_EQ(idle.size(), cap - 5);
  ASSERT_TRUE(WaitUntil([&] { return idle.AllConnected(); }, 60s));
  for (int i = 1; i <= 3; ++i) {
    const std::string text = "later sender " + std::to_string(i);
    ASSERT_EQ(test::Logger(true, tcp, "late", text + "\n"), 0);
    EXPECT_TRUE(WaitUntil([&] { return Heard(app, text); }, 60s)) << text;
  }
  // Every idle connection was accepted and kept: each is heard too.
  ASSERT_TRUE(idle.SendOnEach("still here"));
  std::size_t unheard = idle.size();
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::set<std::size_t> heard;
        const std::string mark = "idle: still here ";
        for (const auto& l : app.BackupLines()) {
          const std::size_t at = l.find(mark);
          if (at != std::string::npos)
            heard.insert(static_cast<std::size_t>(std::atoi(l.c_str() + at + mark.size())));
        }
        unheard = idle.size() - heard.size();
        return unheard == 0;
      },
      60s))
      << unheard << " idle connections not heard";

  // Only an alarm's own line may say a descriptor was missing.
  for (const auto& l : app.SystemLog()) {
    if (l.find("Too many open files") != std::string::npos) {
      EXPECT_NE(l.find("Alarming Message - SMS : "), std::string::npos) << l;
    }
    EXPECT_EQ(l.find("SMPP URL and port"), std::string::npos) << l;
  }
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(120s), 0);
}

// Descriptors the process holds now.
std::size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

// The start step (4 s after the start) finds the open-file limit full, or
// with room for the alarm pool and none for a listener: nothing the service
// holds will ever free one, so it says why in one line, on stderr too, and
// ends with a failure.
TEST(OstrelServiceDescriptors, AStartWithNoDescriptorLeftNamesTheLimitOnceAndEndsWithAFailure) {
#if defined(__SANITIZE_ADDRESS__)
  // This flavour's UndefinedBehaviorSanitizer reads an object's type through
  // a pipe; with no descriptor left it cannot make one, takes every object
  // for a wrong type and ends the program at its first virtual call.
  GTEST_SKIP() << "the sanitizer's type check needs descriptors of its own";
#endif
  struct Case {
    const char* name;
    std::size_t room;  // descriptors left for the start step
  } cases[] = {{"the limit full", 0}, {"room for the alarm pool alone", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectorFolder app;
    test::WriteIni(app, {.udp = true, .tcp = true});
    ServiceProcess service(OSTREL_SERVICE, app.path());
    ASSERT_TRUE(service.Started());
    ASSERT_TRUE(WaitUntil([&] { return Logged(app, std::string(kServiceStarts)); }, 60s));
    const rlim_t limit = static_cast<rlim_t>(OpenDescriptors(service.pid()) + c.room);
    const rlimit full{limit, limit};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, &full, nullptr), 0) << std::strerror(errno);
    ASSERT_FALSE(Logged(app, "Open file limit")) << "the start step ran before the limit was set";

    const std::optional<int> code = service.WaitExit(60s);  // a watchdog
    ASSERT_TRUE(code.has_value()) << "the service went on trying";
    EXPECT_EQ(*code, 1);
    // A limit lowered from outside is not said to be raised.
    const std::string head = "Open file limit " + std::to_string(limit) + " (hard limit " +
                             std::to_string(limit) + "): ";
    const std::string tail =
        " descriptors open, no descriptor left within the open file limit for the start; the "
        "service ends.";
    std::vector<std::string> said;
    for (const auto& l : app.SystemLog())
      if (l.find("no descriptor left") != std::string::npos) said.push_back(l);
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(app.SystemLog());
    const std::string line = said[0].substr(std::string("[ERROR] ").size());
    EXPECT_EQ(said[0].rfind("[ERROR] ", 0), 0u) << said[0];
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_TRUE(line.size() > head.size() + tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        << line;
    std::ifstream out(app.path() / "service.out");
    const std::string output((std::istreambuf_iterator<char>(out)), {});
    EXPECT_NE(output.find(line + "\n"), std::string::npos) << output;
    EXPECT_FALSE(Logged(app, std::string(kListeningStarts)));
  }
}

}  // namespace
}  // namespace ostrel::service
