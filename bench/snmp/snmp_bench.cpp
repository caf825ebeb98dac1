// Figures for the trap engine: traps per second through one agent for
// version 2c and version 3 (authenticated, key from the cache), the key
// derivation the cache saves, and the cost of loading the engine from memory
// and from its file. Traps go to a local socket that is never read.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dynlib/loaded_library.h"
#include "platform/dynlib/resource_table.h"
#include "snmp/engine/usm.h"
#include "snmp/sa_engine_loader.h"
#include "snmp/sa_snmp_agent.h"

namespace {

using ostrel::snmp::TsaSNMPAgent;

// Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads back the port
// it chose. Nothing reads the socket, so the traps only reach the kernel's queue.
class Sink {
 public:
  Sink() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length);
    port_ = ntohs(sa.sin_port);
  }
  ~Sink() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// The agent's own port is 0, so the kernel picks it. Traps are aimed at the sink's port through
// the TrapPort setting.
void PrepareAgent(TsaSNMPAgent& agent, int version, const Sink& sink) {
  agent.SetLocalPort(0);
  agent.SetActive(true);
  agent.SetSNMPVersion(version);
  agent.Reset();
  agent.Config("TrapPort=" + std::to_string(sink.port()));
}

void BM_TrapV2c(benchmark::State& state) {
  Sink sink;
  TsaSNMPAgent agent;
  PrepareAgent(agent, 2, sink);
  for (auto _ : state) agent.SendTrap("127.0.0.1", "1.3.6.1.4.1.57207.1.1");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrapV2c);

// The first trap is sent before the timed loop so that deriving the key falls outside the
// measurement, and every timed trap uses the key already held.
void BM_TrapV3AuthCachedKey(benchmark::State& state) {
  Sink sink;
  TsaSNMPAgent agent;
  agent.SetLocalEngineId("0x8000df770462656e6368");
  PrepareAgent(agent, 3, sink);
  agent.SendTrapV3("127.0.0.1", "1.3.6.1.4.1.57207.1.1", "benchuser", "maplesyrup");
  for (auto _ : state) {
    agent.SendTrapV3("127.0.0.1", "1.3.6.1.4.1.57207.1.1", "benchuser", "maplesyrup");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrapV3AuthCachedKey);

// Both steps run in every iteration, so this measures the full cost of deriving the key from the
// password and then localizing it to the engine id. It is reported in milliseconds.
void BM_KeyDerivationWithoutCache(benchmark::State& state) {
  using namespace ostrel::snmp::engine;
  const Bytes engine_id = {0x80, 0x00, 0xdf, 0x77, 0x04, 'b', 'e', 'n', 'c', 'h'};
  for (auto _ : state) {
    const SecureBytes ku = PasswordToKey(AuthProtocol::kMd5, "maplesyrup");
    benchmark::DoNotOptimize(LocalizeKey(AuthProtocol::kMd5, ku, engine_id));
  }
}
BENCHMARK(BM_KeyDerivationWithoutCache)->Unit(benchmark::kMillisecond);

// The resource is looked up once, outside the loop. Each iteration maps the image into a fresh
// LoadedLibrary and looks up one export, and image_bytes reports the size of the mapped block.
void BM_EngineLoadFromMemory(benchmark::State& state) {
  const auto block = ostrel::platform::FindResource("SAENGINE6_SNMPAGENT_DTA");
  for (auto _ : state) {
    ostrel::platform::LoadedLibrary engine =
        ostrel::platform::MapLibraryFromMemory(*block, "saengine6");
    if (!engine.loaded()) state.SkipWithError("mapping failed");
    benchmark::DoNotOptimize(engine.FindExport("SNMPAgent_Create"));
  }
  state.counters["image_bytes"] = static_cast<double>(block->size());
}
BENCHMARK(BM_EngineLoadFromMemory)->Unit(benchmark::kMicrosecond);

// The path climbs three levels up from the running executable, then goes to engines. For example,
// /b/bench/snmp/snmp_bench leads to /b/engines/ plus the engine file name.
void BM_EngineLoadFromFile(benchmark::State& state) {
  const std::string path =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() /
       "engines" / ostrel::snmp::kSnmpEngineFile)
          .string();
  for (auto _ : state) {
    ostrel::platform::LoadedLibrary engine = ostrel::platform::LoadLibraryFile(path);
    if (!engine.loaded()) state.SkipWithError("loading failed");
    benchmark::DoNotOptimize(engine.FindExport("SNMPAgent_Create"));
  }
}
BENCHMARK(BM_EngineLoadFromFile)->Unit(benchmark::kMicrosecond);

}  // namespace

// The engine scope lives until main returns, so every benchmark runs with the engine loaded. A
// result with source kNone prints its text and exits with 1 before any benchmark starts.
int main(int argc, char** argv) {
  ostrel::snmp::SnmpEngineScope engine("");
  if (engine.result().source == ostrel::snmp::EngineSource::kNone) {
    std::fprintf(stderr, "%s\n", engine.result().text.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
