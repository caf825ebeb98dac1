// A receiver process for the intake benchmark: started with its output in a
// file, stopped with SIGTERM; its resident memory and CPU time read from
// /proc while it runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::bench {

class BenchProcess {
 public:
  BenchProcess(std::vector<std::string> argv, const std::filesystem::path& output);
  ~BenchProcess();  // Stop()
  BenchProcess(const BenchProcess&) = delete;
  BenchProcess& operator=(const BenchProcess&) = delete;

  bool Running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Stop();
  // Signals the process and waits up to `limit_ms` for its end: its exit code
  // (128 + signal when a signal ended it), or -1 when it still runs.
  int SignalAndWait(int sig, long limit_ms);

  long RssKiB() const;     // VmRSS now; -1 when unknown
  long PeakKiB() const;    // VmHWM; -1 when unknown
  void ResetPeak() const;  // VmHWM starts again from VmRSS
  long Threads() const;    // threads now; -1 when unknown
  // Voluntary and involuntary context switches of the threads alive now,
  // summed (threads that ended no longer count).
  long long ContextSwitches() const;
  double CpuSeconds() const;  // user + system time of every thread so far

 private:
  pid_t pid_ = -1;
};

// The folder this program lives in.
std::filesystem::path OwnFolder();

}  // namespace ostrel::bench
