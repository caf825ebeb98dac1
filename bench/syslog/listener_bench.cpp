// Start and stop of the UDP listener: stopping wakes the listener at once,
// so one cycle costs microseconds, not the listener's wait bound.
#include <benchmark/benchmark.h>

#include "syslog/udp_server.h"

namespace {

void BM_ListenerStartStop(benchmark::State& state) {
  ostrel::syslog::TIdSyslogServer server;
  server.SetBindAddress("127.0.0.1");
  server.SetDefaultPort(0);
  for (auto _ : state) {
    server.SetActive(true);
    server.SetActive(false);
  }
}
BENCHMARK(BM_ListenerStartStop)->Unit(benchmark::kMicrosecond);

}  // namespace
