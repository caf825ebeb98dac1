// Backup-file lines per second, written from one and from several threads
// into the same daily file (as the UDP listener and TCP connection threads do).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "foundation/backup_log.h"
#include "foundation/settings.h"
#include "foundation/system_log.h"

namespace {

using ostrel::foundation::Settings;
using ostrel::foundation::UpdateSettings;
using ostrel::foundation::WriteBackupLog;

// Each iteration writes one backup line with fixed fields. Items processed equals iterations, so
// the reported rate is lines per second. With 4 or 8 threads, all threads append to the same daily
// file.
void BM_BackupLine(benchmark::State& state) {
  const std::string content =
      "sshd[4242]: Accepted publickey for deploy from 10.1.2.3 port 52144 ssh2: ED25519";
  for (auto _ : state) {
    WriteBackupLog("2026-12-10 12:00:00", "web-01.example.org", "Security Two", "Informational",
                   content);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("lines");
}
// UseRealTime reports wall-clock rates, so adding threads shows real throughput and not summed CPU
// time.
BENCHMARK(BM_BackupLine)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Measures one error-level system-log line per iteration.
void BM_SystemLogLine(benchmark::State& state) {
  for (auto _ : state) {
    WriteSystemLog("ERR90001 : Syslog handler error. : sample", ostrel::foundation::llError);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SystemLogLine)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of tmpl in place. The settings below point backup and the system
  // log there before any benchmark runs.
  const std::string dir = mkdtemp(tmpl.data());
  UpdateSettings([&](Settings& s) {
    s.AppPath = dir;
    s.BackupEnable = true;
    s.BackupFilenamePath = dir + "/";
    s.BackupFilename = "syslog_";
    s.SystemLogFilename = "system_";
  });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
