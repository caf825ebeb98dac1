// Alarm thread pool against a minimal std::thread pool with a
// std::condition_variable queue, in the same run:
//  - no-op items per second from Schedule to the done notification;
//  - latency from Schedule to the start of Execute (median, 99th percentile),
//    one item at a time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "concurrency/zo_thread_pool_manager.h"
#include "platform/msgwin/msgwin.h"

namespace {

using Clock = std::chrono::steady_clock;
using ostrel::concurrency::TZoThreadPoolManager;
using ostrel::concurrency::TZoTPWorkItem;

constexpr int kThroughputItems = 20000;
constexpr int kLatencyItems = 2000;

class MiniPool {
 public:
  explicit MiniPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Loop(); });
  }
  ~MiniPool() {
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
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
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

struct Figures {
  double per_second;
  double median_us;
  double p99_us;
};

std::pair<double, double> MedianAndP99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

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

Figures MeasurePool() {
  TZoThreadPoolManager pool;
  int done = 0;
  pool.OnWorkItemDone = [&](TZoThreadPoolManager&, TZoTPWorkItem&) { ++done; };
  const auto t0 = Clock::now();
  for (int i = 0; i < kThroughputItems; ++i) pool.Schedule(std::make_unique<NoOp>());
  pool.WaitUntilIdle(ostrel::platform::kInfinite);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

  std::vector<double> latency;
  std::atomic<Clock::rep> started{0};
  for (int i = 0; i < kLatencyItems; ++i) {
    started = 0;
    const auto scheduled = Clock::now();
    pool.Schedule(std::make_unique<NoOp>(&started));
    while (started.load() == 0) std::this_thread::yield();
    latency.push_back(Micros(Clock::time_point(Clock::duration(started.load())) - scheduled));
    pool.WaitUntilIdle(ostrel::platform::kInfinite);  // the item must not outlive `started`
  }
  auto [median, p99] = MedianAndP99(latency);
  return {done / seconds, median, p99};
}

Figures MeasureMini() {
  MiniPool pool(std::max(2u, std::thread::hardware_concurrency()));
  std::mutex lock;
  std::condition_variable cv;
  int done = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < kThroughputItems; ++i) {
    pool.Submit([&] {
      std::lock_guard g(lock);
      ++done;
      cv.notify_one();
    });
  }
  {
    std::unique_lock g(lock);
    cv.wait(g, [&] { return done == kThroughputItems; });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

  std::vector<double> latency;
  for (int i = 0; i < kLatencyItems; ++i) {
    std::atomic<Clock::rep> started{0};
    const auto scheduled = Clock::now();
    pool.Submit([&] { started.store(Clock::now().time_since_epoch().count()); });
    while (started.load() == 0) std::this_thread::yield();
    latency.push_back(Micros(Clock::time_point(Clock::duration(started.load())) - scheduled));
  }
  auto [median, p99] = MedianAndP99(latency);
  return {kThroughputItems / seconds, median, p99};
}

}  // namespace

int main() {
  const Figures pool = MeasurePool();
  const Figures mini = MeasureMini();
  std::printf("%-28s %14s %14s %14s\n", "", "items/s", "start median", "start p99");
  std::printf("%-28s %14.0f %11.1f us %11.1f us\n", "alarm thread pool", pool.per_second,
              pool.median_us, pool.p99_us);
  std::printf("%-28s %14.0f %11.1f us %11.1f us\n", "std::thread + cond. variable", mini.per_second,
              mini.median_us, mini.p99_us);
  std::printf("%-28s %13.1fx %13.1fx %13.1fx\n", "ratio (mini / pool)",
              mini.per_second / pool.per_second, pool.median_us / mini.median_us,
              pool.p99_us / mini.p99_us);
  return 0;
}
