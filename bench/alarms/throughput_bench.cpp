// Alarms per second from a received syslog datagram to the delivered alarm:
// the UDP syslog server, the intake, the fan-out and the alarm pool, with
// (1) syslog forwarding to a UDP socket of this program (received message to
// forwarded datagram) and (2) SMS over HTTP to the local recording server
// (received message to the item's completion). Prints the rate and the
// median and 99th-percentile latency.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alarms/thread_url.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "foundation/settings.h"
#include "service/alarm_channels.h"
#include "service/intake.h"
#include "syslog/udp_server.h"
#include "tests/inet/support/peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ostrel;

// Binds to loopback port 0 so the kernel picks a free port, then reads the chosen port back into
// *port. The receive buffer is raised to 8 MiB (8 << 20 = 8,388,608 bytes) so a burst of forwarded
// datagrams can queue while the receiver thread is between polls.
int BoundUdp(int* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // getsockname needs len set to the buffer size on entry.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  int size = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

// Returns the integer right after the first occurrence of marker, or -1 when marker is absent. For
// example, "...alarm seq=42 end" with "seq=" gives 42, because atoi stops at the space.
int SeqOf(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + marker.size());
}

// sent and done are indexed by sequence number. A done entry still equal to the default time point
// means no completion was recorded. mu guards both vectors, because Drive, the receiver thread and
// the pool callback all write them.
struct Run {
  std::vector<Clock::time_point> sent, done;
  std::mutex mu;
};

// Only entries with a recorded completion count. The rate divides those completions by the whole
// wall time. The median is element size/2 and p99 is element min(size-1, size*99/100), so 2000
// samples use index 1980. An empty list prints 0 for both.
void Report(const char* name, Run& run, Clock::duration total) {
  std::vector<double> ms;
  for (size_t i = 0; i < run.sent.size(); ++i) {
    if (run.done[i] != Clock::time_point{}) {
      ms.push_back(std::chrono::duration<double, std::milli>(run.done[i] - run.sent[i]).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  double secs = std::chrono::duration<double>(total).count();
  std::printf("%-16s alarms=%zu/%zu  rate=%.0f/s  median=%.2f ms  p99=%.2f ms\n", name, ms.size(),
              run.sent.size(), ms.size() / secs, ms.empty() ? 0 : ms[ms.size() / 2],
              ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]);
}

// Sends n datagrams to the collector, at most `window` unanswered at a time,
// pumping the pool on this (its creating) thread.
void Drive(concurrency::TZoThreadPoolManager& pool, int collector_port, Run& run, int n, int window,
           std::atomic<int>& finished) {
  int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(collector_port));
  // assign resizes and clears both vectors, so the second phase, which reuses the same Run, starts
  // with no stale times.
  run.sent.assign(n, {});
  run.done.assign(n, {});
  // The 120 s deadline bounds sending and draining. A stalled path returns early, and Report then
  // shows fewer alarms than sent.
  auto deadline = Clock::now() + std::chrono::seconds(120);
  for (int i = 0; i < n && Clock::now() < deadline;) {
    // i - finished is how many messages are sent but not yet completed. Once that reaches window,
    // no more are sent until completions catch up.
    if (i - finished.load() < window) {
      std::string msg =
          "<13>Dec 12 10:00:00 benchhost app: alarm seq=" + std::to_string(i) + " end";
      {
        // The send time is taken before sendto, so the latency covers the whole path from the
        // socket onward.
        std::lock_guard<std::mutex> lock(run.mu);
        run.sent[i] = Clock::now();
      }
      ::sendto(out, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      ++i;
    } else {
      pool.WaitUntilIdle(1);
    }
  }
  while (finished.load() < n && Clock::now() < deadline) pool.WaitUntilIdle(5);
  ::close(out);
}

}  // namespace

int main(int argc, char** argv) {
  // The default is 2000 messages; the HTTP phase sends a quarter of that.
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::string dir = testing::MakeTempDir();
  std::filesystem::create_directories(dir + "/log");
  // Everything the run writes goes under the temporary directory, which is removed at the end.
  foundation::UpdateSettings([&](foundation::Settings& s) {
    s.AppPath = dir;
    s.LogDir = dir + "/log/";
    s.SystemLogFilename = "system_";
    s.SysLogMessageIPType = 1;
    s.LocalIP = "192.0.2.1";
  });

  concurrency::TZoThreadPoolManager pool;
  pool.SetMaxPooled(500);
  pool.SetMaxQueueLength(1000);
  pool.SetMaxQueuedTime(600);
  Run run;
  std::atomic<int> finished{0};
  std::atomic<bool> http_mode{false};
  // Every finished item is logged. Completions are timed only in the HTTP phase; the receiver
  // thread times the forwarding phase.
  pool.OnWorkItemDone = [&](concurrency::TZoThreadPoolManager&, concurrency::TZoTPWorkItem& item) {
    service::LogAlarmWorkItemDone(item);
    if (!http_mode.load()) return;
    if (auto* url = dynamic_cast<alarms::ThreadURL*>(&item)) {
      // The message text is substituted into the URL's $MESSAGE, so its "=" appears
      // percent-encoded as %3D.
      int seq = SeqOf(url->URL, "seq%3D");
      std::lock_guard<std::mutex> lock(run.mu);
      // A missing or out-of-range sequence is not timed, but it is still counted in finished, so
      // the send window keeps moving.
      if (seq >= 0 && seq < static_cast<int>(run.done.size())) run.done[seq] = Clock::now();
      finished.fetch_add(1);
    }
  };

  // Every datagram the intake accepts is handed, with its source, to ScheduleChannelAlarms, which
  // queues work on pool.
  service::TSyslogIntake intake(service::IntakeHooks{
      [&](const std::string& source, const std::string&, const std::string& text) {
        service::ScheduleChannelAlarms(pool, source, text);
      },
      nullptr, nullptr});
  syslog::TIdSyslogServer server;
  int collector_port = testing::PickFreePort();
  server.SetBindAddress("127.0.0.1");
  server.SetDefaultPort(collector_port);
  server.SetBufferSize(8192);
  // Every parsed message goes to the intake together with the socket binding it arrived on.
  server.SetOnSyslog([&](syslog::TIdSyslogServer&, syslog::TIdSysLogMessage& m,
                         const syslog::TIdSocketHandle& b) { intake.HandleDatagram(m, b); });
  server.SetActive(true);

  // 1. Syslog forwarding to our own socket.
  int forward_port = 0;
  int forward_fd = BoundUdp(&forward_port);
  // Forwarding points at this program's own socket, so each forwarded datagram marks a completion.
  foundation::UpdateSettings([&](foundation::Settings& s) {
    s.SysLogAlarmEnable = true;
    s.SysLogAlarmIP = "127.0.0.1";
    s.SysLogAlarmPort = forward_port;
  });
  std::atomic<bool> stop{false};
  // The 100 ms poll timeout lets the thread notice stop within about 100 ms. Every received
  // datagram counts toward finished, even one without a parsable sequence.
  std::thread receiver([&] {
    char buf[2048];
    while (!stop.load()) {
      pollfd p{forward_fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t got = ::recv(forward_fd, buf, sizeof buf, 0);
      if (got <= 0) continue;
      int seq = SeqOf(std::string(buf, static_cast<size_t>(got)), "seq=");
      std::lock_guard<std::mutex> lock(run.mu);
      if (seq >= 0 && seq < static_cast<int>(run.done.size())) run.done[seq] = Clock::now();
      finished.fetch_add(1);
    }
  });
  auto start = Clock::now();
  Drive(pool, collector_port, run, n, 200, finished);
  Report("syslog-forward", run, Clock::now() - start);
  stop.store(true);
  receiver.join();
  ::close(forward_fd);

  // 2. SMS over HTTP to the local server.
  testing::PeerProcess http{{"/usr/bin/python3",
                             std::string(OSTREL_SOURCE_DIR) + "/tests/peers/http/http_peer.py",
                             "--out", dir + "/requests.txt"}};
  // Forwarding is switched off and SMS over HTTP is switched on, using GET to the peer's port.
  foundation::UpdateSettings([&](foundation::Settings& s) {
    s.SysLogAlarmEnable = false;
    s.HttpSmsEnable = true;
    s.HttpSmsMethod = "Get";
    s.HttpSmsURL = "http://127.0.0.1:" + std::to_string(http.Port()) + "/sms?text=$MESSAGE";
  });
  http_mode.store(true);
  // finished is reset because Drive measures its window against it starting from zero.
  finished.store(0);
  // A quarter of n, but at least 1: 2000 gives 500, and 3 gives 1.
  int http_n = std::max(1, n / 4);
  start = Clock::now();
  Drive(pool, collector_port, run, http_n, 50, finished);
  Report("http-sms", run, Clock::now() - start);

  server.SetActive(false);
  // The pool is given up to 30 s to drain before the directory is deleted.
  pool.WaitUntilIdle(30000);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
