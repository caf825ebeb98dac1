/*
 * Measures three pools side by side: TZoThreadPoolManager scheduling one item at a time, the same
 * pool scheduling batches, and a plain pool of threads sharing one mutex-guarded deque. Each
 * measurement runs kRounds rounds of kItemsPerRound no-op items through Rounds. Rounds records the
 * median round throughput, each scheduling call's cost, and the process's context switches and CPU
 * time per item taken from getrusage. Start latency is measured afterwards one item at a time: the
 * item stamps the steady clock when it runs, and the caller spins until that stamp appears. The
 * batched measurement leaves start latency at zero, and PrintPoolRows prints dashes for it.
 */
#include "bench/pool/pool_figures.h"

#include <sys/resource.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/zo_thread_pool_manager.h"
#include "platform/msgwin/msgwin.h"

namespace ostrel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using concurrency::TZoThreadPoolManager;
using concurrency::TZoTPWorkItem;

// Five rounds of 50000 items give 250000 schedule samples per single-item measurement.
constexpr int kRounds = 5;
constexpr int kItemsPerRound = 50000;
constexpr int kLatencyItems = 2000;

// Fixed set of workers sharing one deque under one mutex. Submit appends work and wakes one
// worker.
class PlainPool {
 public:
  explicit PlainPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Loop(); });
  }
  // Sets stop_ and wakes every worker, then joins them. Workers finish whatever is still queued
  // before they exit.
  ~PlainPool() {
    {
      std::lock_guard g(lock_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }
  void Submit(std::function<void()> work) {
    {
      std::lock_guard g(lock_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock g(lock_);
    for (;;) {
      cv_.wait(g, [this] { return stop_ || !queue_.empty(); });
      // Reached when stopped or when work is queued. A worker returns only when the queue is also
      // empty, so queued work still runs after stop.
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released while work runs, so Submit and the other workers are not held up.
      g.unlock();
      work();
      g.lock();
    }
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// v is taken by value, so sorting leaves the caller's vector in order. The index is size * percent
// / 100, capped at the last element: 5 rates at 50 give index 2, the middle one, and at 99 give
// index 4.
double Percentile(std::vector<double> v, int percent) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(percent) / 100)];
}

// Does nothing unless given a stamp. With one, it stores the steady-clock tick count at the moment
// it runs.
class NoOp : public TZoTPWorkItem {
 public:
  explicit NoOp(std::atomic<Clock::rep>* started = nullptr) : started_(started) {}

 protected:
  void Execute() override {
    if (started_) started_->store(Clock::now().time_since_epoch().count());
  }

 private:
  std::atomic<Clock::rep>* started_;
};

// Thread switches and CPU time of the whole process so far.
struct Usage {
  double switches = 0;
  double cpu_us = 0;
  // Voluntary plus involuntary context switches, and user plus system CPU time in microseconds,
  // for the whole process.
  static Usage Now() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto us = [](const timeval& t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
    return Usage{static_cast<double>(u.ru_nvcsw + u.ru_nivcsw), us(u.ru_utime) + us(u.ru_stime)};
  }
};

// Rounds of `items` through `run`, which returns once all are done.
template <typename Run>
void Rounds(PoolFigures& f, std::vector<double>& schedule_us, Run&& run) {
  std::vector<double> rates;
  const Usage before = Usage::Now();
  for (int r = 0; r < kRounds; ++r) {
    const auto t0 = Clock::now();
    run(schedule_us);
    // Per-round rate, for example 50000 items in 0.25 s gives 200000 items/s. The reported figure
    // is the median of the five rates.
    rates.push_back(kItemsPerRound / std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const Usage after = Usage::Now();
  const double items = static_cast<double>(kRounds) * kItemsPerRound;
  // Switches and CPU time cover all rounds, including the waits for completion, and are divided by
  // the total of 250000 items.
  f.switches_per_item = (after.switches - before.switches) / items;
  f.cpu_us_per_item = (after.cpu_us - before.cpu_us) / items;
  f.items_per_second = Percentile(rates, 50);
  f.schedule_median_us = Percentile(schedule_us, 50);
  f.schedule_p99_us = Percentile(schedule_us, 99);
}

}  // namespace

PoolFigures MeasureAlarmPool() {
  PoolFigures f;
  TZoThreadPoolManager pool;
  int done = 0;
  pool.OnWorkItemDone = [&](TZoThreadPoolManager&, TZoTPWorkItem&) { ++done; };
  std::vector<double> schedule_us;
  schedule_us.reserve(kRounds * kItemsPerRound);
  Rounds(f, schedule_us, [&](std::vector<double>& costs) {
    done = 0;
    for (int i = 0; i < kItemsPerRound; ++i) {
      auto item = std::make_unique<NoOp>();
      // Only the Schedule call is timed. The item is allocated before the clock is read.
      const auto before = Clock::now();
      pool.Schedule(std::move(item));
      costs.push_back(Micros(Clock::now() - before));
    }
    // Waiting for the pool to go idle makes each round's time include running every item, not just
    // scheduling it.
    pool.WaitUntilIdle(platform::kInfinite);
  });

  std::vector<double> latency;
  std::atomic<Clock::rep> started{0};
  for (int i = 0; i < kLatencyItems; ++i) {
    started = 0;
    const auto scheduled = Clock::now();
    pool.Schedule(std::make_unique<NoOp>(&started));
    while (started.load() == 0) std::this_thread::yield();
    // The stored tick count is turned back into a time point. Latency runs from just before
    // Schedule to when the item ran.
    latency.push_back(Micros(Clock::time_point(Clock::duration(started.load())) - scheduled));
    pool.WaitUntilIdle(platform::kInfinite);  // the item must not outlive `started`
  }
  f.start_median_us = Percentile(latency, 50);
  f.start_p99_us = Percentile(latency, 99);
  return f;
}

PoolFigures MeasureAlarmPoolBatched(int batch) {
  PoolFigures f;
  TZoThreadPoolManager pool;
  int done = 0;
  pool.OnWorkItemDone = [&](TZoThreadPoolManager&, TZoTPWorkItem&) { ++done; };
  std::vector<double> schedule_us;
  // One sample per batch: 50000 / 64 rounds up to 782 batches per round, 3910 over five rounds.
  // The reserve of 3906 + 5 covers that rounding.
  schedule_us.reserve(kRounds * kItemsPerRound / batch + kRounds);
  Rounds(f, schedule_us, [&](std::vector<double>& costs) {
    done = 0;
    for (int i = 0; i < kItemsPerRound; i += batch) {
      std::vector<std::unique_ptr<TZoTPWorkItem>> items;
      // The last batch of a round is shorter: from i = 49984 only 16 items remain.
      for (int k = 0; k < batch && i + k < kItemsPerRound; ++k) {
        items.push_back(std::make_unique<NoOp>());
      }
      const auto before = Clock::now();
      pool.ScheduleBatch(std::move(items));
      // One sample per ScheduleBatch call, covering up to 64 items, so this row's schedule columns
      // are per batch, not per item.
      costs.push_back(Micros(Clock::now() - before));
    }
    pool.WaitUntilIdle(platform::kInfinite);
  });
  return f;
}

PoolFigures MeasurePlainPool() {
  PoolFigures f;
  // At least two workers, since hardware_concurrency may report 0.
  PlainPool pool(std::max(2u, std::thread::hardware_concurrency()));
  std::mutex lock;
  std::condition_variable cv;
  int done = 0;
  std::vector<double> schedule_us;
  schedule_us.reserve(kRounds * kItemsPerRound);
  Rounds(f, schedule_us, [&](std::vector<double>& costs) {
    {
      std::lock_guard g(lock);
      done = 0;
    }
    for (int i = 0; i < kItemsPerRound; ++i) {
      const auto before = Clock::now();
      pool.Submit([&] {
        // done is counted under the lock. The item that brings it to kItemsPerRound wakes the
        // waiting caller.
        std::lock_guard g(lock);
        if (++done == kItemsPerRound) cv.notify_one();
      });
      costs.push_back(Micros(Clock::now() - before));
    }
    std::unique_lock g(lock);
    // The predicate covers the case where the last item notified before this wait began.
    cv.wait(g, [&] { return done == kItemsPerRound; });
  });

  std::vector<double> latency;
  for (int i = 0; i < kLatencyItems; ++i) {
    // A fresh stamp is made each iteration and the submitted lambda captures it by reference. The
    // caller spins until the lambda has stored into it.
    std::atomic<Clock::rep> started{0};
    const auto scheduled = Clock::now();
    pool.Submit([&] { started.store(Clock::now().time_since_epoch().count()); });
    while (started.load() == 0) std::this_thread::yield();
    latency.push_back(Micros(Clock::time_point(Clock::duration(started.load())) - scheduled));
  }
  f.start_median_us = Percentile(latency, 50);
  f.start_p99_us = Percentile(latency, 99);
  return f;
}

// Prints the table with a single alarm row.
void PrintPoolFigures(const PoolFigures& alarm, const PoolFigures& plain) {
  PrintPoolRows({{"alarm thread pool", alarm}}, plain);
}

// Prints a header, one row per named measurement and the plain-pool row, then one ratio row per
// measurement against plain. A ratio prints as 0 when plain's figure is 0.
void PrintPoolRows(std::initializer_list<std::pair<const char*, PoolFigures>> rows,
                   const PoolFigures& plain) {
  std::printf("%-28s %12s %16s %16s %16s %16s %12s %12s\n", "", "items/s", "Schedule median",
              "Schedule p99", "start median", "start p99", "switches/it", "CPU us/it");
  auto row = [](const char* name, const PoolFigures& f) {
    std::printf("%-28s %12.0f %13.2f us %13.2f us", name, f.items_per_second, f.schedule_median_us,
                f.schedule_p99_us);
    // Rows with both start figures at zero, such as the batched one, show dashes instead.
    if (f.start_median_us > 0 || f.start_p99_us > 0) {
      std::printf(" %13.1f us %13.1f us", f.start_median_us, f.start_p99_us);
    } else {
      std::printf(" %16s %16s", "-", "-");  // not measured for this row
    }
    std::printf(" %12.3f %12.2f\n", f.switches_per_item, f.cpu_us_per_item);
  };
  for (const auto& [name, f] : rows) row(name, f);
  row("plain std::thread pool", plain);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  for (const auto& [name, f] : rows) {
    // The %-28.28s format cuts the label to 28 characters to keep the columns aligned.
    const std::string label = std::string("ratio to plain: ") + name;
    std::printf("%-28.28s %11.2fx %15.2fx %15.2fx %15.2fx %15.2fx %11.2fx %11.2fx\n", label.c_str(),
                ratio(f.items_per_second, plain.items_per_second),
                ratio(f.schedule_median_us, plain.schedule_median_us),
                ratio(f.schedule_p99_us, plain.schedule_p99_us),
                ratio(f.start_median_us, plain.start_median_us),
                ratio(f.start_p99_us, plain.start_p99_us),
                ratio(f.switches_per_item, plain.switches_per_item),
                ratio(f.cpu_us_per_item, plain.cpu_us_per_item));
  }
}

}  // namespace ostrel::bench
