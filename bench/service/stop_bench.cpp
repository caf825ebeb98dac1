// Stops OstrelService over and over after bursts of forwarded UDP messages
// and says how long each stop took; a stop that does not end within its bound
// has every thread's stack written next to its log (eu-stack), and the program
// fails. The long form of the whole-program stop test.
//
//   stop_bench [runs] [OstrelService]
// Environment (defaults in brackets):
//   OSTREL_STOP_PARALLEL  services stopped side by side [1]
//   OSTREL_STOP_BURSTS    bursts per run [20]
//   OSTREL_STOP_BURST     messages per burst [50000]
//   OSTREL_STOP_RATE      messages a second within a burst [200000]
//   OSTREL_STOP_GAP_MS    from one burst's start to the next [2250]
//   OSTREL_STOP_PAUSE_MS  longest pause after the last burst, before SIGTERM; each
//                         run draws one from 0 to this [11000]
//   OSTREL_STOP_LIMIT_MS  the bound of one stop [20000]
//   OSTREL_STOP_SLOW_MS   a stop that ended after this long keeps its folder [5000]
//   OSTREL_STOP_BUSY      threads that spin beside it all along [0]
//   OSTREL_STOP_KEEP      folder for the folders of runs that hung [/tmp]
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/service/bench_env.h"
#include "bench/service/receivers.h"
#include "bench/service/traffic.h"

namespace fs = std::filesystem;
using namespace ostrel::bench;

namespace {

struct Settings {
  fs::path binary;
  long bursts, burst, rate, gap_ms, pause_ms, limit_ms, slow_ms;
  fs::path keep;
};

// A UDP port nobody reads: the forwards land there and the kernel drops the surplus.
class Sink {
 public:
  Sink() : fd_(BoundSocket(SOCK_DGRAM)), port_(PortOf(fd_)) {}
  ~Sink() { ::close(fd_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

struct Outcome {
  long stop_ms = -1;  // -1: did not end within the bound
  int exit_code = -1;
  fs::path kept;
};

// Moves a run's folder to the keep folder; where it is now.
fs::path KeepFolder(const Settings& s, const fs::path& dir) {
  fs::path kept = s.keep / dir.filename();
  std::error_code ec;
  fs::remove_all(kept, ec);
  fs::rename(dir, kept, ec);
  return ec ? dir : kept;
}

std::mutex g_env_lock;  // StartOstrel sets OSTREL_APPPATH for the child

Outcome OneRun(const Settings& s, int index, std::uint32_t seed) {
  const fs::path dir = fs::temp_directory_path() /
                       ("ostrel-stop-" + std::to_string(::getpid()) + "-" + std::to_string(index));
  fs::remove_all(dir);
  Sink sink;
  Receiver r;
  {
    std::lock_guard hold(g_env_lock);
    r = StartOstrel(s.binary, dir, sink.port());
  }
  Outcome out;
  if (!r.WaitReady(30)) {
    std::fprintf(stderr, "run %d: the service did not listen\n", index);
    return out;
  }
  const auto first = Clock::now();
  for (long b = 0; b < s.bursts; ++b) {
    std::this_thread::sleep_until(first + std::chrono::milliseconds(b * s.gap_ms));
    SendUdp(r.udp_port, static_cast<std::size_t>(b * s.burst), static_cast<std::size_t>(s.burst),
            static_cast<double>(s.rate));
  }
  std::mt19937 random(seed);
  const long pause = s.pause_ms > 0 ? static_cast<long>(random() % (s.pause_ms + 1)) : 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  const auto asked = Clock::now();
  out.exit_code = r.process->SignalAndWait(SIGTERM, s.limit_ms);
  if (out.exit_code >= 0) {
    out.stop_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
    if (out.stop_ms < s.slow_ms) {
      fs::remove_all(dir);
      return out;
    }
    // Ended, but slowly: its log says which wait took the time.
    out.kept = KeepFolder(s, dir);
    return out;
  }
  // Still running: every thread's stack, then the folder is kept.
  const pid_t pid = r.process->pid();
  const fs::path stacks = dir / "stacks.txt";
  const std::string take =
      "eu-stack -p " + std::to_string(pid) + " > '" + stacks.string() + "' 2>&1";
  if (std::system(take.c_str()) != 0) std::fprintf(stderr, "run %d: eu-stack failed\n", index);
  ::kill(pid, SIGKILL);
  r.process->Stop();
  out.kept = KeepFolder(s, dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 20;
  Settings s;
  s.binary = FindOstrelService(argc > 2 ? argv[2] : "");
  s.bursts = EnvNumber("OSTREL_STOP_BURSTS", 20);
  s.burst = EnvNumber("OSTREL_STOP_BURST", 50000);
  s.rate = EnvNumber("OSTREL_STOP_RATE", 200000);
  s.gap_ms = EnvNumber("OSTREL_STOP_GAP_MS", 2250);
  s.pause_ms = EnvNumber("OSTREL_STOP_PAUSE_MS", 11000);
  s.limit_ms = EnvNumber("OSTREL_STOP_LIMIT_MS", 20000);
  s.slow_ms = EnvNumber("OSTREL_STOP_SLOW_MS", 5000);
  s.keep = std::getenv("OSTREL_STOP_KEEP") != nullptr ? std::getenv("OSTREL_STOP_KEEP") : "/tmp";
  const long parallel = std::max(1L, EnvNumber("OSTREL_STOP_PARALLEL", 1));
  const long busy = EnvNumber("OSTREL_STOP_BUSY", 0);

  std::printf(
      "%ld stops of %s after %ld bursts of %ld at %ld/s, %ld ms apart; pause 0-%ld ms, "
      "%ld side by side, %ld busy threads; bound %ld ms\n",
      runs, s.binary.c_str(), s.bursts, s.burst, s.rate, s.gap_ms, s.pause_ms, parallel, busy,
      s.limit_ms);
  std::fflush(stdout);

  std::atomic<bool> done{false};
  std::vector<std::thread> spinners;
  for (long i = 0; i < busy; ++i) {
    spinners.emplace_back([&] {
      volatile unsigned long x = 0;
      while (!done.load(std::memory_order_relaxed)) x = x + 1;
    });
  }

  std::mutex lock;
  std::vector<long> times;
  long hung = 0, bad_exit = 0;
  std::atomic<long> next{0};
  std::vector<std::thread> workers;
  for (long w = 0; w < parallel; ++w) {
    workers.emplace_back([&, w] {
      for (long i; (i = next.fetch_add(1)) < runs;) {
        const Outcome o = OneRun(s, static_cast<int>(i), static_cast<std::uint32_t>(i * 7919 + w));
        std::lock_guard hold(lock);
        if (o.stop_ms < 0) {
          ++hung;
          std::printf("run %ld: the stop did not end within %ld ms; stacks and log in %s\n", i,
                      s.limit_ms, o.kept.c_str());
        } else {
          times.push_back(o.stop_ms);
          if (o.exit_code != 0) ++bad_exit;
          std::printf("run %ld: stopped in %ld ms, exit code %d%s%s\n", i, o.stop_ms, o.exit_code,
                      o.kept.empty() ? "" : "; log in ", o.kept.c_str());
        }
        std::fflush(stdout);
      }
    });
  }
  for (auto& t : workers) t.join();
  done = true;
  for (auto& t : spinners) t.join();

  std::sort(times.begin(), times.end());
  const auto at = [&](double q) {
    return times.empty() ? -1L : times[static_cast<std::size_t>(q * (times.size() - 1))];
  };
  std::printf(
      "stops ended: %zu of %ld; hung: %ld; exit code not 0: %ld; stop ms p50 %ld, p99 %ld, "
      "longest %ld; load %.2f\n",
      times.size(), runs, hung, bad_exit, at(0.5), at(0.99), at(1.0), LoadAverage());
  return hung == 0 && bad_exit == 0 && static_cast<long>(times.size()) == runs ? 0 : 1;
}
