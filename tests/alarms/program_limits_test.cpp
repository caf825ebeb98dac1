// The collector program under alarm bursts that its limits have room for,
// against real peers on 127.0.0.1: a burst that fits is never refused, and a
// gateway that drips its answer does not keep the forwards from going out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/inet/support/peer_process.h"
#include "tests/service/peers.h"
#include "tests/service/service_env.h"
#include "tests/service/service_process.h"
#include "tests/support/forward_sink.h"

namespace ostrel::service {
namespace {

namespace t = ostrel::testing;
using namespace std::chrono_literals;

bool Eventually(const std::function<bool()>& pred, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
    return l.find(part) != std::string::npos;
  }));
}

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) found.push_back(l);
  return found;
}

std::string Line(int n) {
  // The header names host1, so the alarm's source is not this computer.
  return "<13>Dec 12 10:00:00 host1 app: fwd=" + std::to_string(n) + " end";
}

// Datagrams numbered [first, first + count), each `every` after the one
// before: a stall of this thread delays the rest, it never sends them as one
// burst faster than the stated pace (which the limits would rightly refuse).
void SendUdp(int port, int first, int count, std::chrono::microseconds every) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    const std::string text = Line(first + i);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(every);
  }
  ::close(fd);
}

// The same stream, also held back while `window` forwards or more are sent
// and not yet at `sink`: a machine that stops the service for longer than
// the forwards' share of the room lasts at this pace (a stall, not the
// pool) would otherwise get the rest as one burst, which the limits rightly
// refuse. When the sink gains nothing for 10 s the stream goes on at its
// pace, so forwards that never come still count as missing.
void SendUdpWithin(int port, int first, int count, std::chrono::microseconds every,
                   test::ForwardSink& sink, std::size_t window) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool held = true;
  for (int i = 0; i < count; ++i) {
    if (held) {
      held = Eventually([&] { return static_cast<std::size_t>(i) < sink.Count() + window; }, 10s);
    }
    const std::string text = Line(first + i);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(every);
  }
  ::close(fd);
}

// Lines numbered [first, first + count) in one write over one connection.
bool SendTcp(int port, int first, int count) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  std::string all;
  for (int i = 0; i < count; ++i) all += Line(first + i) + "\n";
  for (std::size_t sent = 0; ok && sent < all.size();) {
    const ssize_t n = ::send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
    ok = n > 0;
    if (ok) sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok;
}

struct Limits {
  int concurrent, queuing;
};

// The program with HTTP-SMS to `url` and forwarding to `forward_port`.
void WriteIni(const test::CollectorFolder& app, int udp, int tcp, Limits limits,
              const std::string& url, const std::string& http_timeouts, int forward_port) {
  std::ofstream(app.path() / "conf" / "SysInit.ini")
      << "[System]\r\nInitStart=1\r\nSysLogUDPEnable=1\r\nSysLogPort=" << udp
      << "\r\nSysLogTCPEnable=1\r\nSysLogTCPPort=" << tcp
      << "\r\nSysLogMessageIPType=1\r\nSysLogTCPTimeout=20000\r\n"
      << "[SysLog File Backup]\r\nEnable=1\r\n"
      << "[Alarming]\r\nNoConcurrentAlarm=" << limits.concurrent
      << "\r\nNoQueuingAlarm=" << limits.queuing << "\r\n"
      << "[HTTP-SMS Alarm]\r\nEnable=1\r\nMethod=Get\r\nURL=" << url
      << "\r\nMSISDN FieldValue=0400\r\n"
      << http_timeouts << "[SysLog Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" << forward_port
      << "\r\n";
}

// The service row: 480 UDP and 480 TCP messages at once with the
// default limits (500 running, 1,000 waiting), HTTP-SMS to a gateway that
// answers in 50 ms and forwarding of the UDP ones (the TCP ones come from
// this computer): 1,440 alarms, every one sent, none refused.
TEST(OstrelServiceLimits, BurstWithinTheLimitsIsNeverRefused) {
  test::CollectorFolder app;
  const std::string dir = t::MakeTempDir();
  t::PeerProcess gateway{{"/usr/bin/python3", t::SourceDir() + "/tests/peers/http/http_peer.py",
                          "--out", dir + "/requests.txt", "--backlog", "1024"}};
  test::ForwardSink forward("fwd=");
  const int udp = test::FreePort(SOCK_DGRAM), tcp = test::FreePort(SOCK_STREAM);
  // Loose time-outs: a loaded machine may take a while to accept 500 at once.
  WriteIni(app, udp, tcp, {500, 1000},
           "http://127.0.0.1:" + std::to_string(gateway.Port()) + "/stall/50?to=$MSISDN&t=$MESSAGE",
           "Timeout=60000\r\nReadTimeout=60000\r\n", forward.Port());
  test::ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(
      Eventually([&] { return Count(app.SystemLog(), "[INFO] Ostrel starts.") == 1; }, 30s));

  std::thread tcp_sender([&] { EXPECT_TRUE(SendTcp(tcp, 1000, 480)); });
  SendUdp(udp, 0, 480, 200us);  // as fast as the loopback keeps every datagram
  tcp_sender.join();

  ASSERT_TRUE(Eventually([&] { return app.BackupLines().size() >= 960; }, 60s))
      << app.BackupLines().size() << " of 960 messages received";
  EXPECT_TRUE(Eventually([&] { return t::ReadLines(dir + "/requests.txt").size() >= 960; }, 60s))
      << t::ReadLines(dir + "/requests.txt").size() << " of 960 HTTP-SMS alarms sent";
  EXPECT_TRUE(Eventually([&] { return forward.Seen().size() >= 480; }, 60s))
      << forward.Seen().size() << " of 480 forwards";
  // The gateway logs a request before its 50 ms pause: the last answers get
  // a loose while to come back before the stop would cancel them.
  std::this_thread::sleep_for(5s);
  service.Signal(SIGTERM);
  ASSERT_TRUE(service.WaitExit(60s).has_value());
  const auto log = app.SystemLog();
  EXPECT_EQ(Count(log, "Execution queue is too long."), 0u) << ::testing::PrintToString(log);
  EXPECT_EQ(Count(log, "Alarming Message"), 0u) << ::testing::PrintToString(log);
  EXPECT_EQ(t::ReadLines(dir + "/requests.txt").size(), 960u);
  const std::set<int> fwd = forward.Seen();
  EXPECT_EQ(fwd.size(), 480u);
  EXPECT_TRUE(!fwd.empty() && *fwd.begin() == 0 && *fwd.rbegin() == 479);
}

// A gateway that sends one byte every 2 s never finishes; at small limits
// (20 running, 100 waiting) its alarms fill what they may, and forwarding at
// 1,000 messages a second still delivers (nearly) every forward. The
// forwards' share is 10 running and 50 waiting: the stream never has more
// forwards on their way than that, however long a loaded machine stops the
// service.
TEST(OstrelServiceLimits, DrippingGatewayLeavesTheForwardsTheirRoom) {
#if defined(__SANITIZE_THREAD__)
  // The service under test is built with the sanitizer too and runs several
  // times slower: 1,000 messages a second is then a flood, whose bursts the
  // limits rightly refuse, not the steady rate this is about.
  GTEST_SKIP() << "a rate test; run in the other builds";
#endif
  constexpr int kMessages = 2000;
  test::CollectorFolder app;
  const std::string dir = t::MakeTempDir();
  t::PeerProcess gateway{{"/usr/bin/python3", t::SourceDir() + "/tests/peers/http/http_peer.py",
                          "--out", dir + "/requests.txt"}};
  test::ForwardSink forward("fwd=");
  const int udp = test::FreePort(SOCK_DGRAM), tcp = test::FreePort(SOCK_STREAM);
  WriteIni(
      app, udp, tcp, {20, 100},
      "http://127.0.0.1:" + std::to_string(gateway.Port()) + "/drip/2000?to=$MSISDN&t=$MESSAGE", "",
      forward.Port());
  test::ServiceProcess service(FAST_SERVICE, app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(
      Eventually([&] { return Count(app.SystemLog(), "[INFO] Ostrel starts.") == 1; }, 30s));

  SendUdpWithin(udp, 0, kMessages, 1000us, forward, 40);
  ASSERT_TRUE(Eventually([&] { return app.BackupLines().size() >= kMessages; }, 60s))
      << app.BackupLines().size() << " of " << kMessages << " messages received";
  constexpr std::size_t kEnough = kMessages * 99 / 100;
  EXPECT_TRUE(Eventually([&] { return forward.Seen().size() >= kEnough; }, 60s))
      << forward.Seen().size() << " of " << kMessages << " forwards; "
      << ::testing::PrintToString(Matching(app.SystemLog(), "SysLog"));
  // The stalled channel did meet its limits: the test is about its neighbour.
  EXPECT_TRUE(
      Eventually([&] { return Count(app.SystemLog(), "Alarming Message - HTTP-SMS") > 0; }, 60s));
  service.Signal(SIGTERM);
  EXPECT_TRUE(service.WaitExit(60s).has_value());
}

}  // namespace
}  // namespace ostrel::service
