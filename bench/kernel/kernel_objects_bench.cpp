// Uncontended costs of the kernel-object layer next to std::mutex, in one
// run. Prints each figure and the ratios to the std::mutex baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/scoped_handle.h"

namespace {

using namespace ostrel::platform;

// This is the baseline that Finalize divides every other figure by.
void BM_StdMutexLockUnlock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdMutexLockUnlock);

void BM_KernelMutexWaitRelease(benchmark::State& state) {
  // The empty name makes an unnamed mutex. Each iteration waits and then releases, with no other
  // holder.
  ScopedHandle mutex(CreateMutexObject(false, ""));
  for (auto _ : state) {
    WaitForObject(mutex.Get(), kInfinite);
    ReleaseMutexObject(mutex.Get());
  }
}
BENCHMARK(BM_KernelMutexWaitRelease);

void BM_KernelNamedMutexWaitRelease(benchmark::State& state) {
  // Same as above but with a name, which shows what naming costs.
  ScopedHandle mutex(CreateMutexObject(false, "bench/kernel/mutex"));
  for (auto _ : state) {
    WaitForObject(mutex.Get(), kInfinite);
    ReleaseMutexObject(mutex.Get());
  }
}
BENCHMARK(BM_KernelNamedMutexWaitRelease);

void BM_KernelEventSetWait(benchmark::State& state) {
  // Each set comes before its wait, so the wait finds the event signalled and does not block.
  ScopedHandle event(CreateEventObject(false, false, ""));
  for (auto _ : state) {
    SetEventObject(event.Get());
    WaitForObject(event.Get(), kInfinite);
  }
}
BENCHMARK(BM_KernelEventSetWait);

void BM_KernelSemaphoreReleaseWait(benchmark::State& state) {
  // Each release is taken back by the following wait, so the wait does not block.
  ScopedHandle semaphore(CreateSemaphoreObject(0, 1, ""));
  for (auto _ : state) {
    ReleaseSemaphoreObject(semaphore.Get(), 1, nullptr);
    WaitForObject(semaphore.Get(), kInfinite);
  }
}
BENCHMARK(BM_KernelSemaphoreReleaseWait);

// Collects per-iteration times to print the ratios after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Stores each run's adjusted real time under its name, then hands the runs on for normal console
  // output.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // If the baseline was filtered out, operator[] inserts 0 and no ratios are printed. Otherwise
  // every stored benchmark, the baseline included (1.0 x), is printed in name order.
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double base = times_["BM_StdMutexLockUnlock"];
    if (base <= 0) return;
    std::printf("\nRatio to std::mutex lock/unlock (%.1f ns):\n", base);
    for (const auto& [name, time] : times_) {
      std::printf("  %-36s %8.1f x\n", name.c_str(), time / base);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
