// Thread switches of a waiting collector: OstrelService next to rsyslogd,
// both forwarding, first idle before any message, then (Ostrel) while one
// SMS-over-HTTP alarm hangs on a gateway that accepts and never answers.
// A daemon that waits should not switch: rsyslog idles at about 0.
//
//   switch_bench [seconds per phase, 5] [OstrelService]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/service/bench_env.h"
#include "bench/service/receivers.h"
#include "bench/service/traffic.h"

namespace fs = std::filesystem;
using namespace ostrel::bench;

namespace {

// Switches a second of the process over `seconds`.
double SwitchesPerSecond(const BenchProcess& p, int seconds) {
  const long long before = p.ContextSwitches();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return static_cast<double>(p.ContextSwitches() - before) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path binary = FindOstrelService(argc > 2 ? argv[2] : "");
  const fs::path dir = fs::temp_directory_path() / ("ostrel-switch-" + std::to_string(::getpid()));
  fs::remove_all(dir);

  const int sink = BoundSocket(SOCK_DGRAM);
  const int gateway = BoundSocket(SOCK_STREAM);  // accepts (the kernel does) and never answers
  // Time-outs longer than the phase: the alarm is held all along it.
  const std::string http = "[HTTP-SMS Alarm]\nEnable=1\nMethod=Get\nURL=http://127.0.0.1:" +
                           std::to_string(PortOf(gateway)) +
                           "/sms?to=$MSISDN&text=$MESSAGE\nMSISDN FieldValue=447700900123\n"
                           "Timeout=600000\nReadTimeout=600000\n";
  Receiver ostrel = StartOstrel(binary, dir / "ostrel", PortOf(sink), http);
  Receiver rsyslog = StartRsyslog(dir / "rsyslog", PortOf(sink));
  if (!ostrel.WaitReady(30) || !rsyslog.WaitReady(30)) {
    std::fprintf(stderr, "a receiver did not listen\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // start-up settles

  std::printf("thread switches a second over %d s (load %.2f at start)\n", seconds, LoadAverage());
  double o_idle = 0, r_idle = 0;
  std::thread t([&] { r_idle = SwitchesPerSecond(*rsyslog.process, seconds); });
  o_idle = SwitchesPerSecond(*ostrel.process, seconds);
  t.join();
  std::printf("idle:              Ostrel %8.1f   rsyslog %8.1f\n", o_idle, r_idle);

  // One message: its forward goes out at once, its HTTP alarm hangs.
  SendUdp(ostrel.udp_port, 0, 1, 0);
  const int held = ::accept(gateway, nullptr, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double o_held = SwitchesPerSecond(*ostrel.process, seconds);
  std::printf("one alarm held:    Ostrel %8.1f   (the gateway %s the request)\n", o_held,
              held >= 0 ? "holds" : "never saw");
  std::printf("load %.2f at the end\n", LoadAverage());
  if (held >= 0) ::close(held);
  ostrel.process->Stop();
  rsyslog.process->Stop();
  ::close(sink);
  ::close(gateway);
  fs::remove_all(dir);
  return 0;
}
