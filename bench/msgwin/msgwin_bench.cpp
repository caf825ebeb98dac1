// Messages per second through a window's queue (post + retrieve + dispatch), next to a
// mutex-protected std::deque doing the same hand-over, on one thread and across two.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/msgwin/msgwin.h"

namespace {

using namespace ostrel::platform;

// Each iteration posts one message and then fetches and dispatches it on the same thread. The
// handler counts every dispatch, and that count is reported as items processed.
void BM_WindowPostPumpOneThread(benchmark::State& state) {
  std::int64_t served = 0;
  MessageWindow w([&](WindowMessage&) -> std::intptr_t { return ++served; });
  for (auto _ : state) {
    PostWindowMessage(w.handle(), kMsgUser, 1, 2);
    WindowMessage msg;
    // Fetches the message posted just above so the dispatch below hands it to the handler.
    PeekWindowMessage(msg);
    DispatchWindowMessage(msg);
  }
  state.SetItemsProcessed(served);
}
BENCHMARK(BM_WindowPostPumpOneThread);

// Baseline doing the same push and pop on a mutex-guarded deque. The lock is taken once for each
// side of the hand-over.
void BM_MutexDequeOneThread(benchmark::State& state) {
  std::mutex mu;
  std::deque<std::pair<std::uintptr_t, std::intptr_t>> q;
  std::int64_t served = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mu);
      q.emplace_back(1, 2);
    }
    std::lock_guard lock(mu);
    // DoNotOptimize keeps the read of the front element from being optimised away.
    benchmark::DoNotOptimize(q.front());
    q.pop_front();
    ++served;
  }
  state.SetItemsProcessed(served);
}
BENCHMARK(BM_MutexDequeOneThread);

// One producer thread posts a batch; the owner pumps until it has served them all.
void BM_WindowPostFromOtherThread(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  std::int64_t served = 0;
  MessageWindow w([&](WindowMessage&) -> std::intptr_t { return ++served; });
  for (auto _ : state) {
    // served carries over between iterations, so each iteration's target is the running total plus
    // one batch.
    const std::int64_t target = served + batch;
    // A new producer thread is created inside the timed loop here and in the deque version, so
    // thread start-up is in both figures.
    std::thread producer([&w, batch] {
      for (int i = 0; i < batch; ++i) PostWindowMessage(w.handle(), kMsgUser, i, 0);
    });
    while (served < target) {
      // Blocks until a message arrives, then serves everything pending. This repeats until the
      // whole batch has been handled.
      WaitForWindowMessage(kInfiniteWait);
      PumpPendingMessages();
    }
    producer.join();
  }
  state.SetItemsProcessed(served);
}
// Batches of 1000 messages per iteration.
BENCHMARK(BM_WindowPostFromOtherThread)->Arg(1000);

void BM_MutexDequeFromOtherThread(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  std::mutex mu;
  std::condition_variable cv;
  std::deque<int> q;
  std::int64_t served = 0;
  for (auto _ : state) {
    std::thread producer([&] {
      for (int i = 0; i < batch; ++i) {
        {
          std::lock_guard lock(mu);
          q.push_back(i);
        }
        cv.notify_one();
      }
    });
    for (int got = 0; got < batch;) {
      std::unique_lock lock(mu);
      // The predicate covers notifications sent before this wait and spurious wake-ups. The inner
      // loop then drains everything queued under one lock hold.
      cv.wait(lock, [&] { return !q.empty(); });
      while (!q.empty()) {
        q.pop_front();
        ++got;
        ++served;
      }
    }
    producer.join();
  }
  state.SetItemsProcessed(served);
}
BENCHMARK(BM_MutexDequeFromOtherThread)->Arg(1000);

}  // namespace
// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
