// OstrelService run in the foreground with the smallest alarm limits (one
// running, one waiting) and syslog forwarding to a local counter: a burst of
// messages is mostly refused, and the refusals folded into counts reach the
// system log once the storm has stopped, with no later message to bring
// them, and at the stop. Written lines plus counts are exactly the messages
// that were never forwarded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/module_support.h"
#include "tests/service/peers.h"
#include "tests/service/service_process.h"
#include "tests/support/forward_sink.h"

namespace ostrel::service {
namespace {

using namespace std::chrono_literals;
using test::CollectorFolder;
using test::ServiceProcess;

bool Eventually(const std::function<bool()>& pred, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

const std::string kRefusal =
    "[ERROR] Alarming Message - SysLog : error  Execution queue is too long.";

// What the system log says of the forwards that failed: lines written one
// by one, and the counts of folded ones.
struct Failures {
  std::size_t written = 0, counted = 0, summaries = 0;
  std::size_t Total() const { return written + counted; }
};

Failures Tally(const std::vector<std::string>& log) {
  const std::string head = "[ERROR] Alarming Message - SysLog : ";
  const std::string tail = " more like it in the last second.";
  Failures f;
  for (const std::string& l : log) {
    if (l.rfind(head, 0) != 0) continue;
    const auto and_at = l.rfind(" and ");
    if (l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0 &&
        and_at != std::string::npos) {
      EXPECT_EQ(l.substr(0, and_at), kRefusal) << l;
      f.counted += std::stoul(l.substr(and_at + 5));
      ++f.summaries;
    } else {
      ++f.written;
    }
  }
  return f;
}

// The service receiving on 127.0.0.1, its alarms forwarded to `counter`.
class StormSetup {
 public:
  explicit StormSetup(test::ForwardSink& counter) : udp_(test::FreePort(SOCK_DGRAM)) {
    test::WriteIni(app, {.tcp = false,
                         .udp_port = std::to_string(udp_),
                         .concurrent_alarms = 1,
                         .extra = "NoQueuingAlarm=1\r\n[SysLog Alarm]\r\nEnable=1\r\nIP=127.0.0.1"
                                  "\r\nPort=" +
                                  std::to_string(counter.Port()) + "\r\n"});
  }

  // Messages numbered [0, count) from host "myhost" (not this computer, so
  // each is forwarded), in bursts the service's socket holds whole: every
  // one is received, each burst handed to the service at once.
  bool SendBurst(int count) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(udp_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = true;
    for (int sent = 0; ok && sent < count;) {
      for (int i = 0; i < 100 && sent < count; ++i, ++sent) {
        const std::string text =
            "<13>Dec 12 10:00:00 myhost app: msg=" + std::to_string(sent) + " end";
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
      ok = Eventually([&] { return app.BackupLines().size() >= static_cast<std::size_t>(sent); });
    }
    ::close(fd);
    return ok;
  }

  CollectorFolder app;

 private:
  int udp_;
};

bool Starts(const CollectorFolder& app) {
  for (const auto& l : app.SystemLog())
    if (l == "[INFO] Ostrel starts.") return true;
  return false;
}

TEST(OstrelServiceFolding, RefusalCountsOfAStormThatStoppedReachTheLogWithoutALaterMessage) {
  constexpr int kMessages = 2000;
  test::ForwardSink counter("msg=");
  StormSetup setup(counter);
  ServiceProcess service(FAST_SERVICE, setup.app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(Eventually([&] { return Starts(setup.app); }));

  ASSERT_TRUE(setup.SendBurst(kMessages)) << setup.app.BackupLines().size() << " received";
  // Silence from here on: nothing but the service's own timers can write
  // the counts of the storm's last second.
  ASSERT_TRUE(Eventually([&] {
    return Tally(setup.app.SystemLog()).Total() + counter.Count() == kMessages;
  })) << counter.Count()
      << " forwarded; " << Tally(setup.app.SystemLog()).Total() << " refusals written or counted";
  const Failures f = Tally(setup.app.SystemLog());
  EXPECT_GT(f.summaries, 0u);
  EXPECT_GT(f.counted, 0u);
  EXPECT_EQ(f.Total(), kMessages - counter.Count());

  // The stop adds nothing: every count was written once.
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(30s), 0);
  const auto log = setup.app.SystemLog();
  EXPECT_EQ(Tally(log).Total(), f.Total());
  EXPECT_EQ(log.back(), "[INFO] Application stops.");
}

TEST(OstrelServiceFolding, RefusalCountsOfTheLastSecondAreWrittenAtTheStop) {
  constexpr int kMessages = 1000;
  test::ForwardSink counter("msg=");
  StormSetup setup(counter);
  ServiceProcess service(FAST_SERVICE, setup.app.path());
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(Eventually([&] { return Starts(setup.app); }));

  ASSERT_TRUE(setup.SendBurst(kMessages)) << setup.app.BackupLines().size() << " received";
  // Stopped within the storm's second: its count is still open.
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(30s), 0);

  const std::size_t received = setup.app.BackupLines().size();
  // Forwards already sent may still be on their way to the counter.
  EXPECT_TRUE(Eventually([&] {
    return Tally(setup.app.SystemLog()).Total() + counter.Count() == received;
  })) << counter.Count()
      << " forwarded of " << received;
  const auto log = setup.app.SystemLog();
  const Failures f = Tally(log);
  EXPECT_GT(f.counted, 0u) << ::testing::PrintToString(log);
  EXPECT_EQ(f.Total(), received - counter.Count());
  // The counts come before the program's last line.
  EXPECT_EQ(log.back(), "[INFO] Application stops.");
}

}  // namespace
}  // namespace ostrel::service
