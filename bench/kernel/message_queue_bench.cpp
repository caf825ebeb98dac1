// Records per second through one shared-memory message queue (post + get)
// next to a mutex-protected std::deque, in one run. Prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "concurrency/zo_message_queue_reader.h"
#include "platform/kernel/scoped_handle.h"

namespace {

using namespace ostrel::concurrency;
using ostrel::platform::kInfinite;

// Mirrors what one queue record carries: a kind, an id and a payload.
struct Record {
  std::uint32_t kind, id;
  std::string data;
};

// range(0) is the payload size, 4 or 100 bytes. The push and the pop take the lock separately,
// like a post followed by a get. The payload is copied into every record.
void BM_DequePostGet(benchmark::State& state) {
  std::mutex mutex;
  std::deque<Record> queue;
  const std::string payload(static_cast<std::size_t>(state.range(0)), 'p');
  for (auto _ : state) {
    {
      std::lock_guard guard(mutex);
      queue.push_back(Record{2, 7, payload});
    }
    std::lock_guard guard(mutex);
    Record record = std::move(queue.front());
    queue.pop_front();
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DequePostGet)->Arg(4)->Arg(100);

void BM_MessageQueuePostGet(benchmark::State& state) {
  ostrel::platform::ScopedHandle signal(ostrel::platform::CreateEventObject(false, false, ""));
  // The name includes the payload size, so each argument gets its own queue.
  const std::string name = "bench/queue/" + std::to_string(state.range(0));
  TZoMessageQueueReader reader(name, 1024, signal.Get());
  TZoMessageQueueWriter writer(name, 1024);
  const std::string payload(static_cast<std::size_t>(state.range(0)), 'p');
  ZoQueueRecord record;
  for (auto _ : state) {
    // Every post is followed by a get, so the queue never builds up and the figure is the cost of
    // one round trip.
    writer.PostRecord(kInfinite, 15, 2, 7, 0, payload);
    reader.GetRecord(kInfinite, record);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageQueuePostGet)->Arg(4)->Arg(100);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Stores each run's adjusted real time under its name before the normal console output.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Times are nanoseconds per iteration, so records per second is 1e9 / t; for example, 250 ns
  // gives 4,000,000/s. A size is skipped when either of its benchmarks is missing or zero.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRecords per second and ratio to the mutex-protected deque:\n");
    for (const char* size : {"4", "100"}) {
      const double deque = times_[std::string("BM_DequePostGet/") + size];
      const double queue = times_[std::string("BM_MessageQueuePostGet/") + size];
      if (deque <= 0 || queue <= 0) continue;
      std::printf("  %3s-byte records: queue %.0f/s, deque %.0f/s, queue is %.1f x slower\n", size,
                  1e9 / queue, 1e9 / deque, queue / deque);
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
