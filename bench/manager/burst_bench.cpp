// The manager under an alarm burst: the real main window (offscreen) with
// four alarm channels on - e-mail to a closed port, SMS over HTTP to a local
// HTTP sink, syslog forwarding and SNMP traps to local UDP sinks - and
// NoConcurrentAlarm 50, offered `messages` UDP syslog messages (default
// 200,000) in about 3 s. Prints the main thread's event-loop lateness (a 5 ms
// timer) during the burst and the 10 s after it, the resident memory before,
// at its peak and 10 s after the burst, the peak thread count, the messages
// in the backup file against those sent, the alarm list's rows and the
// refusal lines the system log got.
//
// usage: manager_burst_bench [messages] [seconds]   (offscreen; no display needed)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/manager/bench_window.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "manager/lists/message_lists.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ostrel;
namespace fs = std::filesystem;

// Converts a clock duration to seconds as a double.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// VmRSS in MiB and Threads of /proc/self/status.
struct ProcFigures {
  double rss_mib = 0;
  int threads = 0;
};
// VmRSS is given in kB, so dividing by 1024 gives MiB. For example, "VmRSS:   204800 kB" gives
// 200. stod skips the leading spaces and stops at " kB". If the file cannot be read, both figures
// stay 0.
ProcFigures ReadProc() {
  std::ifstream status("/proc/self/status");
  std::string line;
  ProcFigures f;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) f.rss_mib = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("Threads:", 0) == 0) f.threads = std::stoi(line.substr(8));
  }
  return f;
}

// Port 0 asks bind for a free port. ip lets the sender use 127.0.0.2.
sockaddr_in Loopback(int port, const char* ip = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

int PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A socket of this program: `type` SOCK_DGRAM or SOCK_STREAM, bound to a free
// loopback port. Closed at the end.
class Bound {
 public:
  // Binds to a free loopback port and raises the receive buffer to 4 MiB (4 << 20). Copying is
  // deleted because the destructor closes the descriptor.
  explicit Bound(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    sockaddr_in a = Loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Bound() { ::close(fd_); }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;
  int fd() const { return fd_; }
  int port() const { return PortOf(fd_); }

 private:
  int fd_;
};

// Counts the datagrams a UDP sink receives until stopped.
class UdpSink {
 public:
  // socket_, stop_ and count_ are declared before thread_, so they are ready before Run starts.
  // The destructor joins the thread before they are destroyed.
  UdpSink() : socket_(SOCK_DGRAM), thread_([this] { Run(); }) {}
  ~UdpSink() {
    stop_.store(true);
    thread_.join();
  }
  int port() const { return socket_.port(); }
  long count() const { return count_.load(); }

 private:
  // After each poll wakeup, it drains every queued datagram without blocking and counts each one.
  void Run() {
    char buf[65536];
    while (!stop_.load()) {
      pollfd p{socket_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      while (::recv(socket_.fd(), buf, sizeof buf, MSG_DONTWAIT) > 0) count_.fetch_add(1);
    }
  }
  Bound socket_;
  std::atomic<bool> stop_{false};
  std::atomic<long> count_{0};
  std::thread thread_;
};

// An HTTP server that answers every request "200 OK" and closes; counts them.
class HttpSink {
 public:
  // Listens with a backlog of 1024 and serves with four accepting threads. threads_ is the last
  // member, so everything the threads read exists first.
  HttpSink() : socket_(SOCK_STREAM) {
    ::listen(socket_.fd(), 1024);
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~HttpSink() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }
  int port() const { return socket_.port(); }
  long count() const { return count_.load(); }

 private:
  // Several threads may wake for the same connection; only one accept succeeds, and the others get
  // c < 0 and loop. A request is read until the blank line ending its header, or for up to 2 s.
  // Only a complete header gets the reply and is counted; the connection is closed either way.
  void Run() {
    static const char kReply[] =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\nOK";
    while (!stop_.load()) {
      pollfd p{socket_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      const auto until = Clock::now() + std::chrono::seconds(2);
      while (request.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      if (request.find("\r\n\r\n") != std::string::npos) {
        // sizeof kReply - 1 drops the terminating NUL. MSG_NOSIGNAL keeps a client that already
        // closed from raising SIGPIPE.
        [[maybe_unused]] ssize_t w = ::send(c, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
        count_.fetch_add(1);
      }
      ::close(c);
    }
  }
  Bound socket_;
  std::atomic<bool> stop_{false};
  std::atomic<long> count_{0};
  std::vector<std::thread> threads_;
};

// Lines of every file in `dir` whose name starts with `prefix`, and of those
// the ones holding `needle` (when given).
std::pair<long, long> CountLines(const fs::path& dir, const std::string& prefix,
                                 const std::string& needle = {}) {
  // With an unreadable or missing dir, the error_code iterator yields nothing and both counts stay
  // 0. An empty needle counts lines only.
  long lines = 0, hits = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      ++lines;
      if (!needle.empty() && line.find(needle) != std::string::npos) ++hits;
    }
  }
  return {lines, hits};
}

// Replaces the SysInit.ini that BenchFolder wrote. It turns on the backup file in log/, sets the
// alarm pool limits to 50 concurrent, 1000 queued and 600, and points all four alarm channels at
// this program's sinks.
void WriteIni(const fs::path& folder, int smtp_port, int http_port, int forward_port,
              int trap_port) {
  const std::string log = (folder / "log").string() + "/";
  std::ofstream ini(folder / "conf" / "SysInit.ini");
  ini << "[System]\r\nInitStart=1\r\nSysLogUDPEnable=1\r\nSysLogPort=0\r\n"
      << "SysLogBufferSize=65535\r\nSysLogTCPEnable=0\r\nShowLogItem=100\r\n"
      << "[SysLog File Backup]\r\nEnable=1\r\nFilenamePath=" << log << "\r\n"
      << "Filename=syslog_\r\n"
      << "[Alarming]\r\nNoConcurrentAlarm=50\r\nNoQueuingAlarm=1000\r\nQueningSecond=600\r\n"
      << "[SMTP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" << smtp_port << "\r\n"
      << "EmailAddress=ops@x.test\r\nFromAddress=ostrel@x.test\r\n"
      << "Timeout=5000\r\nReadTimeout=5000\r\n"
      << "[HTTP-SMS Alarm]\r\nEnable=1\r\nURL=http://127.0.0.1:" << http_port
      << "/sms?text=$MESSAGE\r\nPort=80\r\nMethod=Get\r\nTimeout=5000\r\nReadTimeout=5000\r\n"
      << "[SysLog Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=" << forward_port << "\r\n"
      << "[SNMP Alarm]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=0\r\nTrapPort=" << trap_port << "\r\n"
      << "Localhost=127.0.0.1\r\nVersion=2\r\nCommunity=alarmers\r\n"
      << "TrapOID=1.3.6.1.4.1.57207.20\r\n";
}

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
};
// Takes the vector by value so sorting does not disturb the caller's samples. p99 is element
// min(size-1, size*99/100); for example, 600 samples use index 594. An empty vector gives all
// zeros.
Percentiles Of(std::vector<double> v) {
  Percentiles p;
  if (v.empty()) return p;
  std::sort(v.begin(), v.end());
  p.p50 = v[v.size() / 2];
  p.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  p.max = v.back();
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  // messages and burst length come from the optional first and second arguments.
  const long messages = argc > 1 ? std::atol(argv[1]) : 200000;
  const double burst_seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  // Overwrite flag 0 keeps any platform the caller already set.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  snmp::SnmpEngineScope engine("/nonexistent");

  Bound closed_smtp(SOCK_STREAM);  // bound, never listening: connections are refused
  HttpSink http;
  UdpSink forwarded, traps;
  // The ini written here is replaced at once by WriteIni.
  bench::BenchFolder folder(100);
  // Must run after BenchFolder has created conf/ and before StartWindow starts the window.
  WriteIni(folder.path(), closed_smtp.port(), http.port(), forwarded.port(), traps.port());
  auto window = bench::StartWindow();
  if (!window->Listening()) {
    std::fprintf(stderr, "the window does not listen\n");
    return 1;
  }
  // The ini sets SysLogPort=0, so the real port is read from the bound server.
  const int port = window->Collector().IdSyslogServer.BoundPort();
  // The condition is never true, so this runs the event loop for the full 1000 ms before the idle
  // figures are read.
  bench::Serve([] { return false; }, 1000);  // settle
  const ProcFigures idle = ReadProc();

  // Resident memory and threads, sampled every 20 ms.
  std::atomic<bool> sampling{true};
  std::atomic<double> peak_rss{idle.rss_mib};
  std::atomic<int> peak_threads{idle.threads};
  // Only this thread writes the peaks, so the separate load and store cannot lose a higher value.
  // Both peaks start at the idle figures.
  std::thread sampler([&] {
    while (sampling.load()) {
      const ProcFigures f = ReadProc();
      if (f.rss_mib > peak_rss.load()) peak_rss.store(f.rss_mib);
      if (f.threads > peak_threads.load()) peak_threads.store(f.threads);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // The sender is another host as far as the collector can tell (127.0.0.2),
  // so syslog forwarding takes its messages too.
  std::atomic<bool> sent_all{false};
  std::atomic<long> sent{0};
  // Paces sending so that after t seconds, t/burst_seconds of messages are out, capped at
  // messages. For example, 200,000 over 3 s is 100,000 due at 1.5 s. After each catch-up it sleeps
  // 200 µs.
  std::thread sender([&] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = Loopback(0, "127.0.0.2");
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    const sockaddr_in to = Loopback(port);
    const auto start = Clock::now();
    long n = 0;
    while (n < messages) {
      const long due = std::min<long>(
          messages, static_cast<long>(Seconds(Clock::now() - start) / burst_seconds * messages));
      for (; n < due; ++n) {
        const std::string text = "<11>Dec 12 10:00:00 web01 app[42]: disk failure number " +
                                 std::to_string(n) + " on volume 3";
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // sent is stored before sent_all, so the main thread reads the final count once it sees the
    // flag.
    sent.store(n);
    sent_all.store(true);
    ::close(fd);
  });

  std::vector<double> burst_late, after_late;
  bool burst_over = false;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(5);
  auto last = Clock::now();
  // Lateness is the gap between ticks minus the 5 ms interval, floored at 0; a 12 ms gap records 7
  // ms. Samples go to the burst list until burst_over flips.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    (burst_over ? after_late : burst_late)
        .push_back(std::max(0.0, Seconds(now - last) * 1000.0 - 5.0));
    last = now;
  });
  // With OSTREL_BURST_TRACE set: resident memory and the pool's outstanding
  // items every half second.
  QTimer trace;
  trace.setInterval(500);
  const auto start = Clock::now();
  QObject::connect(&trace, &QTimer::timeout, [&] {
    // Prints -1 when the window has no pool.
    const auto* pool = window->Collector().Pool();
    std::printf("  %5.1f s  RSS %7.1f MiB  threads %4d  outstanding %lld\n",
                Seconds(Clock::now() - start), ReadProc().rss_mib, ReadProc().threads,
                pool ? static_cast<long long>(pool->OutstandingCount()) : -1LL);
    std::fflush(stdout);
  });
  if (std::getenv("OSTREL_BURST_TRACE") != nullptr) trace.start();
  tick.start();
  // The event loop keeps running while the sender works, for at most 600 s.
  bench::Serve([&] { return sent_all.load(); }, 600000);
  const double burst_took = Seconds(Clock::now() - start);
  burst_over = true;
  const auto end = Clock::now();
  const ProcFigures at_end = ReadProc();
  // Runs the event loop for 10 s after the burst, so that window's lateness and the settled memory
  // can be measured.
  bench::Serve([&] { return Seconds(Clock::now() - end) >= 10.0; }, 600000);
  tick.stop();
  // The sender has already set sent_all, so this join only waits for its socket to close.
  sender.join();
  const ProcFigures after = ReadProc();
  // Sampling continues until after the final reading, so the peaks cover the whole 10 s.
  sampling.store(false);
  sampler.join();

  const auto [backup_lines, unused] = CountLines(folder.path() / "log", "syslog_");
  // Counts the system-log lines and, among them, the queue-refusal lines.
  const auto [log_lines, refusals] =
      CountLines(folder.path() / "log", "system_", "Execution queue is too long.");
  const Percentiles b = Of(burst_late), a = Of(after_late);

  std::printf(
      "Manager alarm burst: %ld UDP messages in %.2f s (%.0f msg/s), four channels "
      "(SMTP closed, HTTP-SMS, syslog forward, SNMP), NoConcurrentAlarm 50\n",
      sent.load(), burst_took, sent.load() / burst_took);
  std::printf("event-loop lateness, burst:   p50 %7.2f ms  p99 %7.2f ms  max %8.2f ms\n", b.p50,
              b.p99, b.max);
  std::printf("event-loop lateness, after:   p50 %7.2f ms  p99 %7.2f ms  max %8.2f ms\n", a.p50,
              a.p99, a.max);
  std::printf(
      "RSS: before %.1f MiB  peak %.1f MiB  at burst end %.1f MiB  10 s after %.1f MiB "
      "(after - before %+.1f MiB)\n",
      idle.rss_mib, peak_rss.load(), at_end.rss_mib, after.rss_mib, after.rss_mib - idle.rss_mib);
  std::printf("threads: idle %d  peak %d  10 s after %d\n", idle.threads, peak_threads.load(),
              after.threads);
  // Guards the ratio against division by zero when nothing was sent.
  std::printf("backup file: %ld messages of %ld sent (%.4f)\n", backup_lines, sent.load(),
              sent.load() ? static_cast<double>(backup_lines) / sent.load() : 0.0);
  std::printf("alarms delivered: HTTP-SMS %ld  syslog forward %ld  SNMP traps %ld\n", http.count(),
              forwarded.count(), traps.count());
  std::printf(
      "alarm list rows %d; system log %ld lines, %ld of them \"Execution queue is too "
      "long.\"\n",
      window->Lists().AlarmRows().Count(), log_lines, refusals);
  // The targets: p99 lateness under 100 ms both during and after the burst, and RSS growth of no
  // more than 20 MiB.
  std::printf("targets: lateness p99 < 100 ms: %s; RSS after within 20 MiB of before: %s\n",
              b.p99 < 100 && a.p99 < 100 ? "yes" : "NO",
              after.rss_mib - idle.rss_mib <= 20 ? "yes" : "NO");
  std::fflush(stdout);
  // Destroys the window explicitly, before the timers, sinks and application go out of scope.
  window.reset();
  return 0;
}
