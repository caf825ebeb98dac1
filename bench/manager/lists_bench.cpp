// The live lists' figures, in one run:
//  - rows per second the window's lists absorb at steady state (a full list
//    under its cap, one batch per loop turn, painted), by batch size;
//  - event-loop latency while a 50,000 msg/s UDP flood reaches the window,
//    with ShowLogItem 100 and 0 (no cap) side by side, and the process's
//    resident memory before and after each flood.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QItemSelectionModel>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/manager/bench_window.h"
#include "manager/collector/inbox.h"
#include "manager/lists/message_lists.h"
#include "ui_form_menu.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ostrel;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The process's resident set, in MiB (VmRSS of /proc/self/status).
double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

service::IntakeRow SampleRow(int n) {
  return {"2026-12-12 10:00:00", "192.0.2." + std::to_string(n % 250), "Local Use Zero",
          "Informational",
          "app[" + std::to_string(n) + "]: request served in 12 ms, 4096 bytes, status 200"};
}

// Rows per second through TakeBatch with a paint after each batch; with
// `clicked`, a row the user clicked is in sight before every batch (the list
// then keeps it in place instead of showing the newest rows).
double AbsorbRate(manager::TFormMenu& window, int batch_size, int cap, bool clicked = false) {
  foundation::UpdateSettings([cap](foundation::Settings& s) { s.ShowLogItem = cap; });
  window.Lists().ActionClearAllMessagesExecute();
  std::vector<service::IntakeRow> rows;
  for (int i = 0; i < batch_size; ++i) rows.push_back(SampleRow(i));
  QTreeView& view = *window.Form().TntListViewLog;
  auto one_batch = [&] {
    if (clicked && !view.selectionModel()->hasSelection() &&
        window.Lists().SysLogRows().Count() > 0) {
      const QModelIndex row = view.indexAt(QPoint(1, 1));
      view.selectionModel()->setCurrentIndex(
          row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    manager::InboxBatch batch;
    batch.Rows.assign(rows.begin(), rows.end());
    window.Lists().TakeBatch(batch);
    QCoreApplication::processEvents();
  };
  // Fill up to the cap first: steady state.
  while (window.Lists().SysLogRows().Count() < cap) one_batch();
  long absorbed = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(1500)) {
    one_batch();
    absorbed += batch_size;
  }
  return absorbed / Seconds(Clock::now() - start);
}

struct FloodResult {
  double sent_per_s = 0;
  std::uint64_t received = 0;
  int list_rows = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  double rss_before_mib = 0, rss_after_mib = 0;
};

// Sends `rate` datagrams a second to the window for `seconds` while a 5 ms
// timer measures how late the loop serves it.
FloodResult Flood(manager::TFormMenu& window, int cap, int rate, double seconds) {
  foundation::UpdateSettings([cap](foundation::Settings& s) { s.ShowLogItem = cap; });
  window.Lists().ActionClearAllMessagesExecute();
  const std::uint64_t received_before = window.Lists().RowsReceived();
  const double rss_before = ResidentMiB();
  const int port = window.Collector().IdSyslogServer.BoundPort();
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread sender([&] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string text =
        "<134>Dec 12 10:00:00 web01 app[42]: request served in 12 ms, status 200";
    const auto start = Clock::now();
    long n = 0;
    while (!stop.load()) {
      const long due = static_cast<long>(Seconds(Clock::now() - start) * rate);
      for (; n < due; ++n)
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    sent.store(n);
    ::close(fd);
  });
  std::vector<double> late_ms;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(5);
  auto last = Clock::now();
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    late_ms.push_back(std::max(0.0, Seconds(now - last) * 1000.0 - 5.0));
    last = now;
  });
  const auto start = Clock::now();
  tick.start();
  bench::Serve([&] { return Seconds(Clock::now() - start) >= seconds; }, 600000);
  tick.stop();
  stop.store(true);
  sender.join();
  bench::Serve([] { return false; }, 300);  // what is still on its way
  FloodResult r;
  r.rss_before_mib = rss_before;
  r.rss_after_mib = ResidentMiB();
  r.sent_per_s = sent.load() / seconds;
  r.received = window.Lists().RowsReceived() - received_before;
  r.list_rows = window.Lists().SysLogRows().Count();
  std::sort(late_ms.begin(), late_ms.end());
  if (!late_ms.empty()) {
    r.p50_ms = late_ms[late_ms.size() / 2];
    r.p99_ms = late_ms[late_ms.size() * 99 / 100];
    r.max_ms = late_ms.back();
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  snmp::SnmpEngineScope engine("/nonexistent");
  bench::BenchFolder folder(100);
  auto window = bench::StartWindow();
  if (!window->Listening()) {
    std::fprintf(stderr, "the window does not listen\n");
    return 1;
  }

  std::printf("Rows absorbed at steady state (full list, one batch per painted loop turn)\n");
  std::printf("%-12s %-8s %14s %14s %8s\n", "batch rows", "cap", "rows/s", "clicked row", "ratio");
  double single = 0, large = 0;
  for (int cap : {100, 10000}) {
    for (int batch : {1, 100, 10000}) {
      const double rate = AbsorbRate(*window, batch, cap);
      const double clicked = AbsorbRate(*window, batch, cap, true);
      std::printf("%-12d %-8d %14.0f %14.0f %7.2fx\n", batch, cap, rate, clicked, clicked / rate);
      if (cap == 100 && batch == 1) single = rate;
      if (cap == 100 && batch == 10000) large = rate;
    }
  }
  std::printf("batch 10000 / batch 1 (cap 100): %.1fx\n\n", large / single);

  constexpr int kRate = 50000;
  constexpr double kSeconds = 4.0;
  std::printf("Event-loop latency under a %d msg/s UDP flood for %.0f s (5 ms timer lateness)\n",
              kRate, kSeconds);
  std::printf("%-12s %10s %10s %10s %8s %8s %8s %11s %11s\n", "ShowLogItem", "sent/s", "received",
              "list rows", "p50 ms", "p99 ms", "max ms", "RSS before", "RSS after");
  FloodResult capped, uncapped;
  for (int cap : {100, 0}) {
    const FloodResult r = Flood(*window, cap, kRate, kSeconds);
    std::printf("%-12d %10.0f %10llu %10d %8.2f %8.2f %8.2f %7.1f MiB %7.1f MiB\n", cap,
                r.sent_per_s, static_cast<unsigned long long>(r.received), r.list_rows, r.p50_ms,
                r.p99_ms, r.max_ms, r.rss_before_mib, r.rss_after_mib);
    (cap == 100 ? capped : uncapped) = r;
  }
  std::printf("p99 latency, no cap / cap 100: %.1fx\n",
              uncapped.p99_ms / std::max(capped.p99_ms, 0.01));
  std::printf("RSS growth over the flood, cap 100: %+.1f MiB; no cap: %+.1f MiB\n",
              capped.rss_after_mib - capped.rss_before_mib,
              uncapped.rss_after_mib - uncapped.rss_before_mib);
  window.reset();
  return 0;
}
