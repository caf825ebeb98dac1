// Intake benchmark: OstrelService next to rsyslogd, side by side in one run
// on 127.0.0.1, both writing every received message to a file.
//
//  1. TCP over 1 and over 8 connections, a UDP flood drained, UDP paced at
//     200k/s: messages per second written, messages lost, CPU per message;
//     idle resident memory before any traffic.
//  2. The alarm path: every message forwarded as a syslog datagram to a
//     counter of this program (Ostrel's syslog-forward alarm channel,
//     rsyslog's omfwd), offered at 10k/s, 100k/s and 200k/s for 5 s each
//     (OSTREL_BENCH_ALARM_RATES="rate:seconds,..." replaces them, e.g. for a
//     profile): intake loss, forwarded per second, latency from sending to
//     the forwarded datagram, CPU per forward and its ratio to rsyslog's, the
//     phase's peak resident memory and threads, thread switches per forward
//     (summed over the receiver's threads from /proc), and the load average
//     beside each phase: CPU figures mean something only on a quiet machine.
//     The same phases go to a second OstrelService with forwarding off: its
//     loss is what this machine's UDP loses without alarms.
//  3. An alarm burst within the default limits (bench/service/burst.h):
//     the refused alarms are printed and must be 0.
//  4. The alarm pool next to a plain std::thread pool (bench/pool).
// Then the summary: every figure with its ratio Ostrel/rsyslog.
//
// usage: intake_bench [messages per phase, default 1000000] [OstrelService]
//                     [intake|alarms|burst|pool: only that part]
// Without a path (or with "") the OstrelService of this build is used.
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "bench/pool/pool_figures.h"
#include "bench/service/bench_env.h"
#include "bench/service/burst.h"
#include "bench/service/counters.h"
#include "bench/service/receivers.h"
#include "bench/service/traffic.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::bench;

struct PhaseResult {
  double per_second = 0;
  std::size_t written = 0;
  std::size_t offered = 0;
  double cpu_us_per_message = 0;
  double LostPercent() const {
    return offered ? 100.0 * static_cast<double>(offered - std::min(offered, written)) /
                         static_cast<double>(offered)
                   : 0;
  }
};

// Waits until `counter` has grown by `n` since `before`, or has not grown for
// `quiet`; returns the count and the time the last growth was seen.
std::pair<std::size_t, Clock::time_point> Settle(LineCounter& counter, std::size_t before,
                                                 std::size_t n,
                                                 Clock::duration quiet = std::chrono::seconds(1)) {
  std::size_t last = counter.Count();
  auto last_change = Clock::now();
  while (last - before < n && Clock::now() - last_change < quiet) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::size_t now = counter.Count();
    if (now != last) {
      last = now;
      last_change = Clock::now();
    }
  }
  return {last - before, last_change};
}

enum class Traffic { kTcp1, kTcp8, kUdpFlood, kUdpPaced };

PhaseResult RunPhase(Receiver& r, LineCounter& lines, Traffic kind, std::size_t first,
                     std::size_t n, double rate = 0) {
  const std::size_t before = lines.Count();
  const double cpu0 = r.process->CpuSeconds();
  const auto start = Clock::now();
  std::unique_ptr<TcpTraffic> tcp;
  switch (kind) {
    case Traffic::kTcp1:
      tcp = std::make_unique<TcpTraffic>(r.tcp_port, first, n, 1);
      break;
    case Traffic::kTcp8:
      tcp = std::make_unique<TcpTraffic>(r.tcp_port, first, n, 8);
      break;
    case Traffic::kUdpFlood:
      SendUdp(r.udp_port, first, n, 0);
      break;
    case Traffic::kUdpPaced:
      SendUdp(r.udp_port, first, n, rate);
      break;
  }
  auto [written, last] = Settle(lines, before, n);
  PhaseResult p;
  p.offered = n;
  p.written = written;
  const double seconds = std::chrono::duration<double>(last - start).count();
  p.per_second = seconds > 0 ? static_cast<double>(written) / seconds : 0;
  const double cpu = r.process->CpuSeconds() - cpu0;
  p.cpu_us_per_message = written ? cpu * 1e6 / static_cast<double>(written) : 0;
  return p;
}

struct AlarmResult {
  PhaseResult intake;
  std::size_t forwarded = 0;
  double forwarded_per_second = 0;
  double p50_ms = 0, p99_ms = 0;
  std::size_t refused = 0;  // Ostrel: alarms refused by the pool's queue limit
  double cpu_us_per_forward = 0;
  double switches_per_forward = 0;
  double peak_rss_mib = 0;
  long peak_threads = 0;
};

double PercentileMs(std::vector<double> v, int percent) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(percent) / 100)];
}

// Forwards the receiver refused so far (rsyslog: none it says).
std::size_t Refused(const Receiver& r) {
  return r.system_log.empty() ? 0 : CountAlarmFailures(r.system_log, "SysLog").refused;
}

AlarmResult RunAlarmPhase(Receiver& r, LineCounter& lines, ForwardCounter& forwards,
                          std::vector<Clock::time_point>& sent_at, std::size_t first, std::size_t n,
                          double rate) {
  AlarmResult a;
  const std::size_t lines_before = lines.Count();
  const std::size_t refused_before = Refused(r);
  const double cpu0 = r.process->CpuSeconds();
  const long long switches0 = r.process->ContextSwitches();
  r.process->ResetPeak();
  std::atomic<bool> sending{true};
  std::atomic<long> peak_threads{r.process->Threads()};
  std::thread sampler([&] {
    while (sending.load()) {
      peak_threads.store(std::max(peak_threads.load(), r.process->Threads()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = Clock::now();
  SendUdp(r.udp_port, first, n, rate, &sent_at);
  a.intake.offered = n;
  a.intake.written = Settle(lines, lines_before, n).first;
  // Forwards may trail the lines: until all came or none for a second.
  std::size_t last = forwards.Received();
  auto last_change = Clock::now();
  for (;;) {
    std::vector<Clock::time_point> got = forwards.Arrivals(first, n);
    const auto count = static_cast<std::size_t>(
        std::count_if(got.begin(), got.end(), [](auto t) { return t != Clock::time_point{}; }));
    if (count >= a.intake.written || Clock::now() - last_change > std::chrono::seconds(1)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (forwards.Received() != last) {
      last = forwards.Received();
      last_change = Clock::now();
    }
  }
  sending.store(false);
  sampler.join();
  const double cpu = r.process->CpuSeconds() - cpu0;
  const long long switches = r.process->ContextSwitches() - switches0;
  a.peak_rss_mib = static_cast<double>(r.process->PeakKiB()) / 1024.0;
  a.peak_threads = peak_threads.load();
  a.intake.cpu_us_per_message =
      a.intake.written ? cpu * 1e6 / static_cast<double>(a.intake.written) : 0;
  std::vector<Clock::time_point> got = forwards.Arrivals(first, n);
  std::vector<double> latency;
  Clock::time_point last_arrival = start;
  for (std::size_t i = 0; i < n; ++i) {
    if (got[i] == Clock::time_point{}) continue;
    latency.push_back(
        std::chrono::duration<double, std::milli>(got[i] - sent_at[first + i]).count());
    last_arrival = std::max(last_arrival, got[i]);
  }
  a.forwarded = latency.size();
  if (a.forwarded > 0) {
    a.cpu_us_per_forward = cpu * 1e6 / static_cast<double>(a.forwarded);
    a.switches_per_forward = static_cast<double>(switches) / static_cast<double>(a.forwarded);
  }
  const double seconds = std::chrono::duration<double>(last_arrival - start).count();
  a.forwarded_per_second = seconds > 0 ? static_cast<double>(a.forwarded) / seconds : 0;
  a.p50_ms = PercentileMs(latency, 50);
  a.p99_ms = PercentileMs(latency, 99);
  // A refusal may be in a folded line the service writes on its next
  // one-second tick: wait for it while forwards are missing.
  const auto fold_by = Clock::now() + std::chrono::milliseconds(2500);
  for (;;) {
    a.refused = Refused(r) - refused_before;
    if (r.system_log.empty() || a.forwarded == 0 || a.forwarded + a.refused >= a.intake.written ||
        Clock::now() > fold_by) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return a;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

struct AlarmPhase {
  double rate;
  double seconds;
};

std::vector<AlarmPhase> AlarmPhases() {
  std::vector<AlarmPhase> phases;
  if (const char* env = std::getenv("OSTREL_BENCH_ALARM_RATES")) {
    std::stringstream in(env);
    std::string one;
    while (std::getline(in, one, ',')) {
      const auto colon = one.find(':');
      const double rate = std::atof(one.c_str());
      const double seconds = colon == std::string::npos ? 5 : std::atof(one.c_str() + colon + 1);
      if (rate > 0 && seconds > 0) phases.push_back({rate, seconds});
    }
  }
  if (phases.empty()) phases = {{10000, 5}, {100000, 5}, {200000, 5}};
  return phases;
}

std::string RateName(double rate) {
  char name[32];
  std::snprintf(name, sizeof name, "%.0fk/s", rate / 1000);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strspn(argv[1], "0123456789") != std::strlen(argv[1])) {
    std::fprintf(stderr,
                 "usage: intake_bench [messages per phase] [OstrelService] "
                 "[intake|alarms|burst|pool]\n");
    return 2;
  }
  const std::size_t n = argc > 1 && *argv[1] != '\0' ? std::stoul(argv[1]) : 1000000;
  const fs::path service = FindOstrelService(argc > 2 ? argv[2] : "");
  const std::string only = argc > 3 ? argv[3] : "";
  const std::vector<AlarmPhase> alarm_phases = AlarmPhases();
  std::size_t alarm_total = 0;
  for (const AlarmPhase& a : alarm_phases)
    alarm_total += static_cast<std::size_t>(a.rate * a.seconds);
  // Every message of the run has its own 7-digit number: 4 intake phases,
  // 3 x the alarm phases (two Ostrels and rsyslog) and the burst's 960.
  if (4 * n + 3 * alarm_total + 960 >= 10000000) {
    std::fprintf(stderr, "too many messages: fewer per phase, or shorter alarm phases\n");
    return 2;
  }
  auto runs = [&](const char* part) { return only.empty() || only == part; };
  if (!fs::exists(service)) {
    std::fprintf(stderr, "OstrelService not found at %s; name it as the second argument\n",
                 service.c_str());
    return 2;
  }
  const bool have_rsyslog = fs::exists(kRsyslogd);
  if (!have_rsyslog) std::fprintf(stderr, "%s is missing: its columns stay empty\n", kRsyslogd);
  char tmpl[] = "/tmp/ostrel-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  std::printf(
      "OstrelService: %s\nmessages per phase: %zu of %zu bytes\nload average at start: %.2f\n\n",
      service.c_str(), n, kMessageBytes, LoadAverage());

  std::vector<Receiver> receivers;
  std::map<std::string, std::map<std::string, double>> fig;  // [measure][receiver]
  std::size_t seq = 0;
  // --- intake -------------------------------------------------------------
  if (runs("intake")) {
    receivers.push_back(StartOstrel(service, dir / "ostrel", 0));
    if (have_rsyslog) receivers.push_back(StartRsyslog(dir / "rsyslog", 0));
    for (const Receiver& r : receivers) {
      if (!r.WaitReady(30)) {
        std::fprintf(stderr, "%s did not start; see %s\n", r.name.c_str(), dir.c_str());
        return 1;
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (Receiver& r : receivers) fig["idle RSS MiB"][r.name] = r.process->RssKiB() / 1024.0;

    std::vector<LineCounter> lines;
    for (Receiver& r : receivers) lines.emplace_back(r.lines);
    struct Phase {
      const char* name;
      Traffic kind;
      double rate;
    };
    const Phase phases[] = {{"TCP, 1 connection", Traffic::kTcp1, 0},
                            {"TCP, 8 connections", Traffic::kTcp8, 0},
                            {"UDP flood, drained", Traffic::kUdpFlood, 0},
                            {"UDP paced 200k/s", Traffic::kUdpPaced, 200000}};
    std::printf("%-20s %-8s %12s %10s %8s %12s\n", "phase", "receiver", "messages/s", "lost",
                "lost %", "CPU us/msg");
    for (const Phase& ph : phases) {
      for (std::size_t i = 0; i < receivers.size(); ++i) {
        const PhaseResult p = RunPhase(receivers[i], lines[i], ph.kind, seq, n, ph.rate);
        seq += n;
        std::printf("%-20s %-8s %12.0f %10zu %7.2f%% %12.2f\n", ph.name, receivers[i].name.c_str(),
                    p.per_second, n - std::min(n, p.written), p.LostPercent(),
                    p.cpu_us_per_message);
        std::fflush(stdout);
        const std::string who = receivers[i].name;
        if (ph.kind == Traffic::kUdpPaced) {
          fig["UDP paced 200k/s, lost %"][who] = p.LostPercent();
        } else {
          fig[std::string(ph.name) + ", msg/s"][who] = p.per_second;
        }
        if (ph.kind == Traffic::kTcp1) fig["CPU per TCP message, us"][who] = p.cpu_us_per_message;
      }
    }
    for (Receiver& r : receivers) fig["peak RSS MiB"][r.name] = r.process->PeakKiB() / 1024.0;
    for (Receiver& r : receivers) r.process->Stop();
    receivers.clear();
  }

  // --- the alarm path -----------------------------------------------------
  if (runs("alarms")) {
    // Ostrel, rsyslog, and Ostrel again with forwarding off: what its intake
    // loses on this machine without alarms, in the same run.
    const std::size_t max_seq = seq + 3 * alarm_total;
    std::vector<Clock::time_point> sent_at(max_seq);
    ForwardCounter ostrel_forwards(max_seq), rsyslog_forwards(max_seq), no_forwards(max_seq);
    receivers.push_back(StartOstrel(service, dir / "ostrel-alarms", ostrel_forwards.Port()));
    if (have_rsyslog) {
      receivers.push_back(StartRsyslog(dir / "rsyslog-alarms", rsyslog_forwards.Port()));
    }
    receivers.push_back(StartOstrel(service, dir / "ostrel-no-alarms", 0));
    receivers.back().name = "fwd off";
    for (const Receiver& r : receivers) {
      if (!r.WaitReady(30)) {
        std::fprintf(stderr, "%s did not start; see %s\n", r.name.c_str(), dir.c_str());
        return 1;
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<LineCounter> lines;
    for (Receiver& r : receivers) lines.emplace_back(r.lines);
    std::printf(
        "\nalarm path: every message forwarded over UDP (Ostrel: syslog-forward channel, "
        "rsyslog: omfwd)\n");
    std::printf("%-8s %-8s %11s %10s %11s %8s %9s %9s %9s %9s %8s %7s %8s %6s\n", "offered",
                "receiver", "intake lost", "forwarded", "forwarded/s", "p50 ms", "p99 ms",
                "refused", "us/msg", "us/fwd", "sw/fwd", "threads", "peak MiB", "load");
    std::fflush(stdout);  // a profiler run watches for the first phase
    for (const AlarmPhase& ph : alarm_phases) {
      const auto count = static_cast<std::size_t>(ph.rate * ph.seconds);
      for (std::size_t i = 0; i < receivers.size(); ++i) {
        const bool forwarding_off = i + 1 == receivers.size();
        ForwardCounter& counter = forwarding_off ? no_forwards
                                  : i == 0       ? ostrel_forwards
                                                 : rsyslog_forwards;
        const AlarmResult a =
            RunAlarmPhase(receivers[i], lines[i], counter, sent_at, seq, count, ph.rate);
        seq += count;
        const std::string offered = RateName(ph.rate);
        const double load = LoadAverage();
        std::printf(
            "%-8s %-8s %10.2f%% %10zu %11.0f %8.2f %9.2f %9zu %9.2f %9.2f %8.2f %7ld %8.1f %6.2f\n",
            offered.c_str(), receivers[i].name.c_str(), a.intake.LostPercent(), a.forwarded,
            a.forwarded_per_second, a.p50_ms, a.p99_ms, a.refused, a.intake.cpu_us_per_message,
            a.cpu_us_per_forward, a.switches_per_forward, a.peak_threads, a.peak_rss_mib, load);
        std::fflush(stdout);
        const std::string at = " at " + offered;
        if (forwarding_off) {
          fig["alarms: intake lost %, forwarding off" + at]["Ostrel"] = a.intake.LostPercent();
          continue;
        }
        const std::string who = receivers[i].name;
        fig["alarms: load average" + at][who] = load;
        fig["alarms: intake lost %" + at][who] = a.intake.LostPercent();
        fig["alarms: forwarded/s" + at][who] = a.forwarded_per_second;
        fig["alarms: forwarded % of received" + at][who] =
            a.intake.written
                ? 100.0 * static_cast<double>(a.forwarded) / static_cast<double>(a.intake.written)
                : 0;
        fig["alarms: p99 ms receipt to forward" + at][who] = a.p99_ms;
        fig["alarms: CPU us/msg" + at][who] = a.intake.cpu_us_per_message;
        fig["alarms: CPU us/forward" + at][who] = a.cpu_us_per_forward;
        fig["alarms: switches/forward" + at][who] = a.switches_per_forward;
        fig["alarms: peak RSS MiB" + at][who] = a.peak_rss_mib;
        fig["alarms: peak threads" + at][who] = static_cast<double>(a.peak_threads);
      }
    }
    for (Receiver& r : receivers) r.process->Stop();
    receivers.clear();
  }

  // --- an alarm burst within the limits -------------------------------------
  BurstResult burst;
  if (runs("burst")) {
    burst = RunAlarmBurst(service, dir / "ostrel-burst", seq);
    seq += 960;
    std::printf(
        "\nalarm burst within the limits (Ostrel: 480 UDP + 480 TCP messages, SMS over HTTP to a "
        "gateway answering in 50 ms, forwarding)\n"
        "HTTP-SMS answered %zu of 960, forwarded %zu of 480, refused %zu (must be 0), other "
        "failures %zu\n",
        burst.http_answered, burst.forwarded, burst.refused, burst.failed);
  }

  // --- the alarm pool -----------------------------------------------------
  PoolFigures alarm, plain;
  if (runs("pool")) {
    std::printf("\nalarm pool, no-op items (bench/pool)\n");
    alarm = MeasureAlarmPool();
    plain = MeasurePlainPool();
    PrintPoolFigures(alarm, plain);
  }

  // --- summary ------------------------------------------------------------
  std::printf("\n%-44s %14s %14s %8s\n", "measure", "Ostrel", "rsyslog", "ratio");
  const char* order[] = {"TCP, 1 connection, msg/s",
                         "TCP, 8 connections, msg/s",
                         "UDP flood, drained, msg/s",
                         "UDP paced 200k/s, lost %",
                         "CPU per TCP message, us",
                         "idle RSS MiB",
                         "peak RSS MiB"};
  std::vector<std::string> measures(std::begin(order), std::end(order));
  for (const AlarmPhase& ph : alarm_phases) {
    for (const char* what :
         {"load average", "intake lost %", "intake lost %, forwarding off", "forwarded/s",
          "forwarded % of received", "CPU us/forward", "p99 ms receipt to forward", "peak RSS MiB",
          "peak threads", "switches/forward"}) {
      measures.push_back(std::string("alarms: ") + what + " at " + RateName(ph.rate));
    }
  }
  for (const std::string& m : measures) {
    const double o = fig[m]["Ostrel"], r = fig[m]["rsyslog"];
    std::printf("%-44s %14.2f %14.2f %8.2f\n", m.c_str(), o, r, Ratio(o, r));
  }
  std::printf("%-44s %14.0f %14.0f %8.2f\n", "alarm pool no-op items/s (plain pool right)",
              alarm.items_per_second, plain.items_per_second,
              Ratio(alarm.items_per_second, plain.items_per_second));
  std::printf("%-44s %14.2f %14s %8s\n", "alarm pool start p99, us", alarm.start_p99_us, "", "");
  std::printf("%-44s %14.2f %14s %8s\n", "alarm pool Schedule p99, us", alarm.schedule_p99_us, "",
              "");
  if (runs("burst")) {
    std::printf("%-44s %14zu %14s %8s\n", "alarm burst within the limits: refused", burst.refused,
                "", "");
  }
  std::printf("load average at end: %.2f\n", LoadAverage());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
