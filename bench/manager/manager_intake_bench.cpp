// Manager intake benchmark: N syslog messages over one TCP connection (no
// loss on the way in), first into the collector module's intake as the
// service runs it, then into the manager's collector, whose rows go through
// the main-thread inbox to a Qt event loop, side by side in one run. Prints
// messages per second of each, the ratio, the batches the inbox handed
// over, and the main thread's event-loop latency (a 10 ms timer's lateness)
// while the flood arrives. Backup on in both.
//
// usage: manager_intake_bench [messages]   (offscreen; no display needed)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log_file.h"
#include "foundation/settings.h"
#include "manager/collector/inbox.h"
#include "manager/collector/manager_collector.h"
#include "platform/tcpserver/tcp_server.h"
#include "service/intake.h"
#include "snmp/sa_engine_loader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace ostrel;

// Opens one TCP connection to the loopback port and sends n newline-terminated syslog lines. Any
// connect or send failure ends the process.
void SendAll(int port, int n) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  std::string batch;
  for (int i = 0; i < n; ++i) {
    batch += "<134>Dec 12 10:00:00 host app[42]: benchmark message number " + std::to_string(i) +
             " with some text\n";
    // A buffer is flushed once it passes 60000 bytes, or on the last message so the final partial
    // buffer is also sent.
    if (batch.size() > 60000 || i == n - 1) {
      const char* p = batch.data();
      std::size_t left = batch.size();
      while (left > 0) {
        // send may write fewer bytes than asked, so the loop advances by what was written.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        ssize_t w = ::send(fd, p, left, MSG_NOSIGNAL);
        if (w <= 0) std::exit(1);
        p += w;
        left -= static_cast<std::size_t>(w);
      }
      batch.clear();
    }
  }
  ::close(fd);
}

// Points the application and log paths into dir and turns backup on. TCP is enabled on port "0",
// whose bound port is read back from the server later, and UDP is off.
void Configure(const fs::path& dir) {
  fs::create_directories(dir / "log");
  foundation::UpdateSettings([&](foundation::Settings& s) {
    s.AppPath = dir.string();
    s.LogDir = (dir / "log").string() + "/";
    s.SystemLogFilename = "system_";
    s.BackupEnable = true;
    s.BackupFilenamePath = s.LogDir;
    s.BackupFilename = "syslog_";
    s.SysLogMessageIPType = 1;
    s.SysLogTCPTimeout = 20000;
    s.SysLogTCPEnable = true;
    s.SysLogTCPPort = "0";
    s.SysLogUDPEnable = false;
  });
}

// Times from just before the sender starts until the row hook has counted n rows, and returns
// messages per second. If fewer than n rows ever arrive, the wait never ends.
double ServicePath(int n) {
  std::atomic<int> got{0};
  service::TSyslogIntake intake(
      service::IntakeHooks{{}, {}, [&](const service::IntakeRow&) { got.fetch_add(1); }});
  platform::TIdTCPServer server;
  server.BindAddress = "127.0.0.1";
  // Every accepted connection is handed straight to the intake, which parses lines and calls the
  // row hook once per row.
  server.OnExecute = [&](platform::TcpConnection& c) { intake.HandleConnection(c); };
  server.SetActive(true);
  const auto start = Clock::now();
  std::thread sender(SendAll, server.BoundPort(), n);
  while (got.load() < n) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  server.SetActive(false);
  return n / s;
}

// Manager throughput, how many batches the inbox delivered, and the 10 ms timer's lateness
// percentiles.
struct ManagerFigures {
  double rate = 0;
  std::uint64_t batches = 0;
  double lag_p50_ms = 0, lag_p99_ms = 0, lag_max_ms = 0;
};

ManagerFigures ManagerPath(int n) {
  std::size_t rows = 0;
  // rows grows only inside this callback. The loop below ends once it reaches n.
  manager::MainThreadInbox inbox([&](manager::InboxBatch& b) { rows += b.Rows.size(); });
  manager::TManagerCollector collector(inbox, "127.0.0.1", {});
  collector.StartReceivers();
  std::vector<double> lags;
  QElapsedTimer since;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  // Lateness is the time since the previous fire minus the 10 ms interval, clamped at zero. A fire
  // 13.4 ms after the last one records 3.4.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    lags.push_back(std::max(0.0, since.nsecsElapsed() / 1e6 - 10.0));
    since.restart();
  });
  since.start();
  tick.start();
  const auto start = Clock::now();
  std::thread sender(SendAll, collector.IdTCPSysLogServer.BoundPort(), n);
  while (rows < static_cast<std::size_t>(n)) {
    // Each call processes events for at most 5 ms, so the row count is checked again at least that
    // often.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  tick.stop();
  collector.StopTcp();
  ManagerFigures f;
  f.rate = n / s;
  f.batches = inbox.Batches();
  std::sort(lags.begin(), lags.end());
  if (!lags.empty()) {
    f.lag_p50_ms = lags[lags.size() / 2];
    // Index size * 99 / 100: with 200 samples that is 198, the 199th smallest.
    f.lag_p99_ms = lags[std::min(lags.size() - 1, lags.size() * 99 / 100)];
    f.lag_max_ms = lags.back();
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 300000 messages when no argument is given.
  const int n = argc > 1 ? std::atoi(argv[1]) : 300000;
  // The last argument 0 keeps a QT_QPA_PLATFORM the caller already set.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  snmp::SnmpEngineScope engine("/nonexistent");
  // The process id in the name keeps concurrent runs from sharing a directory.
  const fs::path dir =
      fs::temp_directory_path() / ("ostrel-manager-bench-" + std::to_string(getpid()));
  Configure(dir);

  // Both paths run one after the other against the same settings, so their rates are comparable in
  // one run.
  const double service_rate = ServicePath(n);
  const ManagerFigures m = ManagerPath(n);
  foundation::CloseLogFiles();
  fs::remove_all(dir);

  std::printf("messages: %d over one TCP connection, backup on\n", n);
  std::printf("%-34s %12.0f msg/s\n", "service intake", service_rate);
  std::printf("%-34s %12.0f msg/s  (ratio %.2f)\n", "manager intake + inbox to the loop", m.rate,
              m.rate / service_rate);
  std::printf("%-34s %12llu (%.0f messages each)\n", "inbox batches handed over",
              static_cast<unsigned long long>(m.batches), m.batches ? double(n) / m.batches : 0.0);
  std::printf("%-34s p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", "event-loop lateness during flood",
              m.lag_p50_ms, m.lag_p99_ms, m.lag_max_ms);
  return 0;
}
