// Forwards beside a stalled channel: OstrelService forwards every message and
// sends it as HTTP-SMS to a gateway that accepts and never answers, with the
// default limits (500 running, 1,000 waiting). A stream of UDP messages then
// holds every running place of the HTTP channel and fills the waiting room;
// the forwards must still all go out, none refused while their share has
// room. Prints, for each run, the forwards that arrived, the refusals of
// forwards the log reports, and the most threads the service had.
//
//   stall_bench [runs] [OstrelService]
// Environment (defaults in brackets):
//   OSTREL_STALL_MESSAGES  messages per run [100000]
//   OSTREL_STALL_RATE      messages a second [20000]
//   OSTREL_STALL_CHUNK     messages sent together [200]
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
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/service/bench_env.h"
#include "bench/service/counters.h"
#include "bench/service/receivers.h"
#include "bench/service/traffic.h"

namespace fs = std::filesystem;
using namespace ostrel::bench;

namespace {

// Takes every connection and keeps it without a word until it goes.
class SilentGateway {
 public:
  SilentGateway() : fd_(BoundSocket(SOCK_STREAM)), port_(PortOf(fd_)) {
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
          if (stop_.load()) return;
          continue;
        }
        held_.push_back(c);
      }
    });
  }
  ~SilentGateway() {
    stop_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    for (int c : held_) ::close(c);
  }
  SilentGateway(const SilentGateway&) = delete;
  SilentGateway& operator=(const SilentGateway&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;  // the accepting thread's
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 5;
  const fs::path binary = FindOstrelService(argc > 2 ? argv[2] : "");
  const long messages = EnvNumber("OSTREL_STALL_MESSAGES", 100000);
  const long rate = std::max(1L, EnvNumber("OSTREL_STALL_RATE", 20000));
  const long chunk = std::max(1L, EnvNumber("OSTREL_STALL_CHUNK", 200));
  std::printf(
      "%ld runs of %s: %ld messages at %ld/s, forwarded and sent to a silent HTTP gateway\n", runs,
      binary.c_str(), messages, rate);
  std::fflush(stdout);

  long runs_with_refusals = 0;
  for (long run = 0; run < runs; ++run) {
    const fs::path dir = fs::temp_directory_path() /
                         ("ostrel-stall-" + std::to_string(::getpid()) + "-" + std::to_string(run));
    fs::remove_all(dir);
    SilentGateway gateway;
    ForwardCounter sink(static_cast<std::size_t>(messages));
    const std::string ini =
        "[Alarming]\nNoConcurrentAlarm=500\nNoQueuingAlarm=1000\n[HTTP-SMS Alarm]\nEnable=1\n"
        "Method=Get\nURL=http://127.0.0.1:" +
        std::to_string(gateway.port()) + "/s?to=$MSISDN&text=$MESSAGE\nMSISDN FieldValue=0400\n";
    Receiver r = StartOstrel(binary, dir, sink.Port(), ini);
    if (!r.WaitReady(30)) {
      std::printf("run %ld: the service did not listen\n", run);
      return 1;
    }
    std::atomic<bool> sending{true};
    std::atomic<long> most_threads{0};
    std::thread watch([&] {
      while (sending.load()) {
        most_threads.store(std::max(most_threads.load(), r.process->Threads()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    // In chunks, as a sender that wakes now and then sends: each chunk
    // brings its alarms to the pool at once.
    const auto start = Clock::now();
    for (long sent = 0; sent < messages; sent += chunk) {
      std::this_thread::sleep_until(
          start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                      static_cast<double>(sent) / static_cast<double>(rate))));
      SendUdp(r.udp_port, static_cast<std::size_t>(sent),
              static_cast<std::size_t>(std::min(chunk, messages - sent)), 1e9);
    }
    // The last forwards drain; the HTTP alarms stay held.
    long seen = -1;
    for (int i = 0; i < 50 && static_cast<long>(sink.Received()) != seen; ++i) {
      seen = static_cast<long>(sink.Received());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    sending.store(false);
    watch.join();
    r.process->SignalAndWait(SIGTERM, 60000);
    const long refused = static_cast<long>(CountAlarmFailures(r.system_log, "SysLog").refused);
    if (refused > 0) ++runs_with_refusals;
    std::printf("run %ld: forwards arrived %ld of %ld, refused %ld; threads at most %ld\n", run,
                static_cast<long>(sink.Received()), messages, refused, most_threads.load());
    std::fflush(stdout);
    fs::remove_all(dir);
  }
  std::printf("runs with forwards refused: %ld of %ld; load %.2f\n", runs_with_refusals, runs,
              LoadAverage());
  return runs_with_refusals == 0 ? 0 : 1;
}
