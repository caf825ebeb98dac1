// The alarm pool under load: a stalled channel next to a steady quick one at
// the service's limits, and the pool's threads while every core is busy.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/zo_thread_pool_manager.h"
#include "platform/threadpool/system_thread_pool.h"
#include "tests/pool/pool_support.h"

namespace ostrel::pool_test {
namespace {

using concurrency::TZoThreadPoolManager;
using concurrency::wisCompleted;

int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Keeps every core busy while it lives.
class BusyCores {
 public:
  BusyCores() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      spinners_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyCores() {
    stop_.store(true);
    for (auto& t : spinners_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// Quick items are TestItem (they finish at once); stalled ones are
// OtherChannelItem, held by the gate as a peer that never answers holds a send.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = std::make_unique<TZoThreadPoolManager>();  // the real clock: presence lapses
    pool->OnWorkItemDone = [this](TZoThreadPoolManager&, TZoTPWorkItem& item) {
      ledger.Done(dynamic_cast<TestItem&>(item).Tag(), item);
    };
    pool->SetMaxQueuedTime(600);
  }
  void TearDown() override {
    gate.Open();
    pool.reset();
  }
  // Schedules `pairs` stalled and quick items, one of each per millisecond
  // (1,000 a second per channel), on a thread of its own while this one pumps.
  // Stalled items are tagged 1..pairs, quick ones kQuick + 1..pairs.
  void Feed(int pairs) {
    std::atomic<bool> fed{false};
    std::thread intake([&] {
      for (int i = 1; i <= pairs; ++i) {
        pool->Schedule(std::make_unique<OtherChannelItem>(ledger, i, Behaviour::kBlock, &gate));
        pool->Schedule(std::make_unique<TestItem>(ledger, kQuick + i));
        // Each pair a millisecond after the one before: a stall of this
        // thread delays the rest, it never releases them as one burst that
        // the limits would rightly refuse.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      fed.store(true);
    });
    // Every quick item comes back, run or refused, while the stalled ones hang.
    const bool back = PumpUntil(
        [&] {
          if (!fed.load()) return false;
          for (int i = 1; i <= pairs; ++i) {
            if (ledger.Get(kQuick + i).done == 0) return false;
          }
          return true;
        },
        std::chrono::seconds(120));
    intake.join();
    ASSERT_TRUE(back);
  }
  int QuickCompleted(int pairs) {
    int completed = 0;
    for (int i = 1; i <= pairs; ++i) {
      const Ledger::Entry e = ledger.Get(kQuick + i);
      completed += (e.status == wisCompleted && e.executed == 1) ? 1 : 0;
    }
    return completed;
  }

  static constexpr int kQuick = 1000000;
  Ledger ledger;
  Gate gate;
  std::unique_ptr<TZoThreadPoolManager> pool;
};

struct Limits {
  const char* name;
  int max_pooled;
  int max_queue_length;
};

class StalledChannel : public LoadTest, public ::testing::WithParamInterface<Limits> {};

// The stalled channel fills its places and then the room; the quick one
// keeps its own places and, with the room full, takes the newest waiting
// place of the stalled one: it is never starved, at any limits.
TEST_P(StalledChannel, CannotStarveAQuickChannel) {
  constexpr int kPairs = 2000;
  pool->SetMaxPooled(GetParam().max_pooled);
  pool->SetMaxQueueLength(GetParam().max_queue_length);
  ASSERT_NO_FATAL_FAILURE(Feed(kPairs));
  EXPECT_GE(QuickCompleted(kPairs), kPairs * 99 / 100);
  EXPECT_LE(ledger.MaxConcurrent(), GetParam().max_pooled);
  gate.Open();
  ASSERT_TRUE(PumpUntil([&] { return ledger.DoneCount() == 2 * kPairs; }));
}

INSTANTIATE_TEST_SUITE_P(Table, StalledChannel,
                         ::testing::Values(Limits{"Service500And1000", 500, 1000},
                                           Limits{"Pooled100And1000", 100, 1000},
                                           Limits{"Pooled20And100", 20, 100}),
                         [](const ::testing::TestParamInfo<Limits>& info) {
                           return std::string(info.param.name);
                         });

// With every core kept busy loops start late, which once made the pool add
// threads for items that loops already queued would take. Threads stay
// within MaxPooled and a few whatever the load: a stalled channel holds its
// places, a quick one floods.
TEST_F(LoadTest, ThreadsStayWithinMaxPooledOnABusyMachine) {
  constexpr int kMaxPooled = 20;
  constexpr int kFew = 4;  // the lingering loop and loops on their way back to the system pool
  constexpr int kPairs = 3000;
  pool->SetMaxPooled(kMaxPooled);
  pool->SetMaxQueueLength(1000);
  BusyCores busy;
  std::atomic<bool> go{false}, done{false};
  std::atomic<int> threads_peak{0};
  std::thread sampler([&] {
    while (!done.load()) {
      threads_peak.store(std::max(threads_peak.load(), ProcessThreads()));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::thread intake([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 1; i <= kPairs; ++i) {
      pool->Schedule(std::make_unique<OtherChannelItem>(ledger, i, Behaviour::kBlock, &gate));
      for (int q = 0; q < 10; ++q) pool->Schedule(std::make_unique<TestItem>(ledger, kQuick));
      if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int threads_before = ProcessThreads();  // the spinners and the test's own two included
  go.store(true);
  intake.join();
  // Every quick item back, run or refused; the stalled channel holds its places.
  ASSERT_TRUE(PumpUntil([&] {
    return ledger.Get(kQuick).done == 10 * kPairs && pool->ExecutingCount() >= kMaxPooled / 2;
  }));
  done.store(true);
  sampler.join();
  EXPECT_LE(threads_peak.load(), threads_before + kMaxPooled + kFew);
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
}

}  // namespace
}  // namespace ostrel::pool_test
