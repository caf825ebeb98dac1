#include "platform/threadpool/system_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/pool/wait_support.h"

namespace ostrel::platform {
namespace {

using testing_support::WaitUntil;

// A gate work items block on until the test opens it. Work holds it by
// shared_ptr, so a worker still leaving Wait never outlives it; the test's
// handle opens it on every way out of the test.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

using GatePtr = std::shared_ptr<Gate>;

struct OpenOnExit {
  GatePtr gate = std::make_shared<Gate>();
  ~OpenOnExit() { gate->Open(); }
};

TEST(SystemThreadPool, RunsWorkOnAnotherThreadWithoutBlockingTheCaller) {
  auto& pool = SystemThreadPool::Instance();
  OpenOnExit g;
  GatePtr gate = g.gate;
  std::atomic<bool> ran_elsewhere{false};
  std::atomic<bool> done{false};
  const auto caller = std::this_thread::get_id();
  ASSERT_EQ(0u, pool.Queue([&, gate] {
    gate->Wait();
    ran_elsewhere = std::this_thread::get_id() != caller;
    done = true;
  }));
  // Queue returned while the work is still held at the gate.
  EXPECT_FALSE(done.load());
  gate->Open();
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  EXPECT_TRUE(ran_elsewhere.load());
}

TEST(SystemThreadPool, GrowsAWorkerForEveryBlockedItem) {
  auto& pool = SystemThreadPool::Instance();
  constexpr int kItems = 24;
  OpenOnExit g;
  auto inside = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kItems; ++i) {
    ASSERT_EQ(0u, pool.Queue([inside, gate = g.gate] {
      ++*inside;
      gate->Wait();
    }));
  }
  // Every item runs at once: none waits behind a blocked one.
  EXPECT_TRUE(WaitUntil([&] { return inside->load() == kItems; }));
  EXPECT_GE(pool.WorkerCount(), static_cast<std::size_t>(kItems));
}

TEST(SystemThreadPool, ShortWorkIsServedByFewWorkers) {
  auto& pool = SystemThreadPool::Instance();
  constexpr int kItems = 20000;
  auto done = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(0u, pool.Queue([done] { ++*done; }));
  ASSERT_TRUE(WaitUntil([&] { return done->load() == kItems; }));
  // Workers that keep taking work are never stuck: no thread per item.
  EXPECT_LT(pool.WorkerCount(), SystemThreadPool::kMaxWorkers / 4);
}

TEST(SystemThreadPool, StopsGrowingAtTheWorkerLimit) {
  auto& pool = SystemThreadPool::Instance();
  const int items = static_cast<int>(SystemThreadPool::kMaxWorkers) + 40;
  OpenOnExit g;
  auto inside = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < items; ++i) {
    ASSERT_EQ(0u, pool.Queue([inside, finished, gate = g.gate] {
      ++*inside;
      gate->Wait();
      ++*finished;
    }));
  }
  ASSERT_TRUE(WaitUntil([&] { return inside->load() == int(SystemThreadPool::kMaxWorkers); }));
  EXPECT_EQ(SystemThreadPool::kMaxWorkers, pool.WorkerCount());
  EXPECT_EQ(40u, pool.PendingCount());
  g.gate->Open();
  EXPECT_TRUE(WaitUntil([&] { return finished->load() == items; }));
  EXPECT_LE(pool.WorkerCount(), SystemThreadPool::kMaxWorkers);
}

TEST(SystemThreadPool, SwallowsEveryKindOfExceptionAndKeepsServing) {
  auto& pool = SystemThreadPool::Instance();
  std::atomic<int> after{0};
  ASSERT_EQ(0u, pool.Queue([] { throw std::runtime_error("boom"); }));
  ASSERT_EQ(0u, pool.Queue([] { throw 42; }));
  for (int i = 0; i < 8; ++i) ASSERT_EQ(0u, pool.Queue([&] { ++after; }));
  EXPECT_TRUE(WaitUntil([&] { return after.load() == 8; }));
}

// Under churn a worker returning from its work takes items that idle
// workers were woken for; those wake to nothing. Idle workers must still be
// woken for later work, not left asleep while it waits (and no new worker
// starts for it, since idle ones exist).
TEST(SystemThreadPool, IdleWorkersStillWakeForWorkAfterAChurn) {
  auto& pool = SystemThreadPool::Instance();
  const auto timeout = pool.IdleTimeout();
  pool.SetIdleTimeout(std::chrono::minutes(10));  // idle workers stay for the whole test
  auto done = std::make_shared<std::atomic<int>>(0);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::vector<std::thread> churn;
  for (int t = 0; t < kThreads; ++t) {
    churn.emplace_back([&pool, done] {
      for (int i = 0; i < kPerThread; ++i) {
        pool.Queue([done] { ++*done; });
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& t : churn) t.join();
  ASSERT_TRUE(WaitUntil([&] { return done->load() == kThreads * kPerThread; }));
  ASSERT_TRUE(WaitUntil([&] { return pool.IdleWorkerCount() == pool.WorkerCount(); }));
  // As many blocking items as there are idle workers: each is woken for one.
  const int idle = static_cast<int>(pool.WorkerCount());
  OpenOnExit g;
  auto inside = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < idle; ++i) {
    ASSERT_EQ(0u, pool.Queue([inside, gate = g.gate] {
      ++*inside;
      gate->Wait();
    }));
  }
  EXPECT_TRUE(WaitUntil([&] { return inside->load() == idle; }));
  g.gate->Open();
  pool.SetIdleTimeout(timeout);
}

// The worker that went idle last takes the next work: the others stay
// asleep. Both orders, so a worker that always wins cannot pass.
TEST(SystemThreadPool, TheWorkerIdleLastTakesTheNextWork) {
  auto& pool = SystemThreadPool::Instance();
  const auto timeout = pool.IdleTimeout();
  pool.SetIdleTimeout(std::chrono::minutes(10));
  // No work of an earlier test still ending: idle counts change only here.
  ASSERT_TRUE(WaitUntil([&] { return pool.IdleWorkerCount() == pool.WorkerCount(); }));
  for (const bool first_ends_first : {true, false}) {
    SCOPED_TRACE(first_ends_first ? "first ends first" : "second ends first");
    OpenOnExit gate_a, gate_b;
    auto ids = std::make_shared<std::vector<std::thread::id>>(2);
    auto started = std::make_shared<std::atomic<int>>(0);
    const std::size_t idle_before = pool.IdleWorkerCount();
    ASSERT_EQ(0u, pool.Queue([ids, started, gate = gate_a.gate] {
      (*ids)[0] = std::this_thread::get_id();
      ++*started;
      gate->Wait();
    }));
    ASSERT_EQ(0u, pool.Queue([ids, started, gate = gate_b.gate] {
      (*ids)[1] = std::this_thread::get_id();
      ++*started;
      gate->Wait();
    }));
    ASSERT_TRUE(WaitUntil([&] { return started->load() == 2; }));
    const std::size_t idle_while_held = pool.IdleWorkerCount();
    (first_ends_first ? gate_a : gate_b).gate->Open();
    ASSERT_TRUE(WaitUntil([&] { return pool.IdleWorkerCount() == idle_while_held + 1; }));
    (first_ends_first ? gate_b : gate_a).gate->Open();
    ASSERT_TRUE(WaitUntil([&] { return pool.IdleWorkerCount() == idle_while_held + 2; }));
    auto next = std::make_shared<std::thread::id>();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    ASSERT_EQ(0u, pool.Queue([next, ran] {
      *next = std::this_thread::get_id();
      *ran = true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return ran->load(); }));
    EXPECT_EQ((*ids)[first_ends_first ? 1 : 0], *next);
    ASSERT_TRUE(WaitUntil([&] { return pool.IdleWorkerCount() >= idle_before; }));
  }
  pool.SetIdleTimeout(timeout);
}

TEST(SystemThreadPool, IdleWorkersEnd) {
  auto& pool = SystemThreadPool::Instance();
  pool.SetIdleTimeout(std::chrono::milliseconds(20));
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0u, pool.Queue([&] { ++ran; }));
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 4; }));
  EXPECT_TRUE(WaitUntil([&] { return pool.WorkerCount() == 0; }));
  // A later item starts a fresh worker.
  ASSERT_EQ(0u, pool.Queue([&] { ++ran; }));
  EXPECT_TRUE(WaitUntil([&] { return ran.load() == 5; }));
}

TEST(SystemThreadPool, FailureHookRefusesWithoutRunning) {
  auto& pool = SystemThreadPool::Instance();
  std::atomic<bool> ran{false};
  pool.SetQueueFailureForTesting(8);
  EXPECT_EQ(8u, pool.Queue([&] { ran = true; }));
  pool.SetQueueFailureForTesting(0);
  std::atomic<bool> later{false};
  ASSERT_EQ(0u, pool.Queue([&] { later = true; }));
  ASSERT_TRUE(WaitUntil([&] { return later.load(); }));
  EXPECT_FALSE(ran.load());
}

TEST(SystemThreadPool, AvailabilityHook) {
  auto& pool = SystemThreadPool::Instance();
  EXPECT_TRUE(pool.Available());
  pool.SetAvailableForTesting(false);
  EXPECT_FALSE(pool.Available());
  pool.SetAvailableForTesting(true);
  EXPECT_TRUE(pool.Available());
}

TEST(SystemThreadPool, PauseGateHoldsQueuedWorkUntilResumed) {
  auto& pool = SystemThreadPool::Instance();
  pool.SetIdleTimeout(std::chrono::milliseconds(5));
  std::atomic<int> ran{0};
  {
    ScopedSystemPoolPause pause;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0u, pool.Queue([&] { ++ran; }));
    // Workers sit out several idle time-outs without taking or losing the work.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, ran.load());
    EXPECT_EQ(5u, pool.PendingCount());
    EXPECT_GT(pool.WorkerCount(), 0u);
  }
  EXPECT_TRUE(WaitUntil([&] { return ran.load() == 5; }));
}

}  // namespace
}  // namespace ostrel::platform
