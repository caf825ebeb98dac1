// Allocation failures on the scheduling thread, injected into each
// allocation of a ScheduleBatch in turn: whatever fails, a batch is either
// taken whole or left whole with the caller, every item taken comes back
// exactly once, no loop stays counted (later items still run) and the pool
// ends. On the pool's threads after a run nothing allocates at all (counted,
// with every allocation there made to fail), so no failure can strand a
// loop or an item there; only a run's end that must queue more loops
// allocates, and its failure leaves the items to the loops there are.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/threadpool/system_thread_pool.h"
#include "tests/pool/pool_support.h"

namespace {

// An allocation fails when the calling thread's countdown reaches zero, or
// every one while the thread fails all, and only while the arming's
// generation is current (pool threads outlive tests).
std::atomic<long> g_generation{1};
std::atomic<long> g_failures{0};
thread_local long t_generation = 0;
thread_local long t_fail_in = -1;
thread_local bool t_fail_all = false;

void Arm(long allocations) {
  t_generation = g_generation.load();
  t_fail_in = allocations;
}
void ArmAll() {
  t_generation = g_generation.load();
  t_fail_all = true;
}
void Disarm() {
  t_fail_in = -1;
  t_fail_all = false;
}

void* Allocate(std::size_t n) noexcept {
  const bool armed = t_fail_all || t_fail_in >= 0;
  if (armed && t_generation == g_generation.load() && (t_fail_all || t_fail_in-- == 0)) {
    g_failures.fetch_add(1);
    return nullptr;
  }
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ostrel::pool_test {
namespace {

using concurrency::TZoThreadPoolManager;

// Ends the pool on another thread: a destruction that never ends fails the
// test instead of hanging it.
bool DestroyWithin(std::unique_ptr<TZoThreadPoolManager> pool) {
  auto done = std::async(std::launch::async, [&pool] { pool->Destroy(); });
  if (done.wait_for(testing_support::kWatchdog) != std::future_status::ready) {
    (void)pool.release();  // still in use by the stuck thread
    return false;
  }
  return true;
}

// An item whose send takes a few milliseconds, as an alarm's does, and
// that makes every allocation of its thread fail as its run ends, until the
// thread's next run: the pool's own work after the run meets the failures.
class ArmingItem : public TestItem {
 public:
  using TestItem::TestItem;

 protected:
  void Execute() override {
    Disarm();  // the item's own work is not what is tried here
    TestItem::Execute();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ArmAll();
  }
};

class OtherArmingItem : public ArmingItem {
 public:
  using ArmingItem::ArmingItem;
};

// An item whose run allocates as usual, whatever the run before it on its
// thread left armed.
class DisarmingItem : public TestItem {
 public:
  using TestItem::TestItem;

 protected:
  void Execute() override {
    Disarm();
    TestItem::Execute();
  }
};

// The system pool refuses every queued work item for a scope.
class QueueRefusals {
 public:
  QueueRefusals() { platform::SystemThreadPool::Instance().SetQueueFailureForTesting(8); }
  ~QueueRefusals() { platform::SystemThreadPool::Instance().SetQueueFailureForTesting(0); }
  QueueRefusals(const QueueRefusals&) = delete;
  QueueRefusals& operator=(const QueueRefusals&) = delete;
};

// Two blocked runs fill the places: the batch waits and is refused. With
// the places free, two of the batch run at once: the scheduling thread also
// queues a loop for them.
struct BatchCase {
  const char* places;
  int blocked_runs;
};
constexpr BatchCase kBatchCases[] = {{"held", 2}, {"free", 0}};

TEST(PoolAllocFaults, EachAllocationOfABatchFailingLeavesTheBooksWhole) {
  for (const BatchCase& c : kBatchCases) {
    SCOPED_TRACE(std::string("places ") + c.places);
    long injected = 0;
    for (long k = 0;; ++k) {
      Ledger ledger;
      Gate gate;
      auto pool = std::make_unique<TZoThreadPoolManager>();
      pool->SetMaxPooled(2);
      pool->SetMaxQueueLength(3);
      pool->SetMaxQueuedTime(600);
      pool->OnWorkItemDone = [&](TZoThreadPoolManager&, TZoTPWorkItem& item) {
        ledger.Done(static_cast<TestItem&>(item).Tag(), item);
      };
      std::set<int> taken;
      for (int tag = 1; tag <= c.blocked_runs; ++tag) {
        pool->Schedule(std::make_unique<TestItem>(ledger, tag, Behaviour::kBlock, &gate));
        taken.insert(tag);
      }
      std::vector<std::unique_ptr<TZoTPWorkItem>> batch;
      for (int tag = 10; tag < 16; ++tag) {
        if (tag % 2 == 0) {
          batch.push_back(std::make_unique<TestItem>(ledger, tag));
        } else {
          batch.push_back(std::make_unique<OtherChannelItem>(ledger, tag));
        }
      }
      const long failures_before = g_failures.load();
      bool threw = false;
      Arm(k);
      try {
        pool->ScheduleBatch(std::move(batch));
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      Disarm();
      const bool failed = g_failures.load() != failures_before;
      injected += failed ? 1 : 0;
      if (threw) {
        ASSERT_EQ(batch.size(), 6u) << "allocation " << k;  // left whole with the caller
        batch.clear();
      } else {
        ASSERT_TRUE(batch.empty()) << "allocation " << k;
        for (int tag = 10; tag < 16; ++tag) taken.insert(tag);
      }
      gate.Open();
      ASSERT_TRUE(PumpUntil([&] { return pool->OutstandingCount() == 0; })) << "allocation " << k;
      // A later item still finds a loop.
      pool->Schedule(std::make_unique<TestItem>(ledger, 99));
      taken.insert(99);
      ASSERT_TRUE(PumpUntil([&] { return pool->OutstandingCount() == 0; })) << "allocation " << k;
      for (int tag : taken) {
        const Ledger::Entry e = ledger.Get(tag);
        EXPECT_EQ(e.done, 1) << "tag " << tag << ", allocation " << k;
        EXPECT_EQ(e.freed, 1) << "tag " << tag << ", allocation " << k;
      }
      EXPECT_EQ(ledger.DoneCount(), static_cast<int>(taken.size())) << "allocation " << k;
      ASSERT_TRUE(DestroyWithin(std::move(pool))) << "allocation " << k;
      g_generation.fetch_add(1);
      if (!failed) break;  // the batch made fewer than k allocations: all were tried
    }
    EXPECT_GT(injected, 0);  // the batch allocates somewhere: the failures did happen
  }
}

// After a run its loop ends it, hands over the next waiting item, takes it
// and announces the report (from that thread: the items take a few
// milliseconds, so no announcement falls within the cadence's interval).
// None of it allocates; were one to, it fails, and still no item is lost.
TEST(PoolAllocFaults, NothingAllocatesOnThePoolsThreadsAfterARun) {
  // Two channels with one place: each run's end hands over the next item.
  constexpr int kItems = 96;
  const long failures_before = g_failures.load();
  Ledger ledger;
  auto pool = std::make_unique<TZoThreadPoolManager>();
  pool->SetMaxPooled(1);
  pool->SetMaxQueuedTime(600);
  pool->OnWorkItemDone = [&](TZoThreadPoolManager&, TZoTPWorkItem& item) {
    ledger.Done(static_cast<TestItem&>(item).Tag(), item);
  };
  std::vector<std::unique_ptr<TZoTPWorkItem>> batch;
  for (int tag = 0; tag < kItems; ++tag) {
    if (tag % 3 == 0) {
      batch.push_back(std::make_unique<OtherArmingItem>(ledger, tag));
    } else {
      batch.push_back(std::make_unique<ArmingItem>(ledger, tag));
    }
  }
  pool->ScheduleBatch(std::move(batch));
  ASSERT_TRUE(PumpUntil([&] { return ledger.DoneCount() == kItems; }))
      << ledger.DoneCount() << " of " << kItems << " reported";
  g_generation.fetch_add(1);  // no arming outlives the items
  EXPECT_EQ(0, g_failures.load() - failures_before)
      << "allocations on the pool's threads after a run";
  // A later item still finds a loop.
  pool->Schedule(std::make_unique<TestItem>(ledger, kItems));
  ASSERT_TRUE(PumpUntil([&] { return pool->OutstandingCount() == 0; }));
  for (int tag = 0; tag <= kItems; ++tag) {
    const Ledger::Entry e = ledger.Get(tag);
    EXPECT_EQ(e.executed, 1) << "tag " << tag;
    EXPECT_EQ(e.done, 1) << "tag " << tag;
    EXPECT_EQ(e.freed, 1) << "tag " << tag;
    EXPECT_EQ(e.status, concurrency::wisCompleted) << "tag " << tag << ": " << e.message;
  }
  ASSERT_TRUE(DestroyWithin(std::move(pool)));
}

// A run's end that leaves more ready items than its own loop covers queues
// loops from that thread, and queuing one allocates. Here the ready items
// have no other loop (the system pool refuses work while they are handed
// over), and the ending run doubles their channel's share: its loop must
// queue loops, and that allocation fails. The loop still runs the item it
// took, the rest stay ready for it and the manager, and every item runs and
// is reported once. (Two processors or more: loops are queued only below
// their count.)
TEST(PoolAllocFaults, LoopsARunsEndCannotQueueLeaveEveryItemToRun) {
  constexpr int kShare = 150;
  ManualClock clock;
  Ledger ledger;
  Gate gate;
  auto pool = std::make_unique<TZoThreadPoolManager>(clock);
  pool->SetMaxPooled(2 * kShare);
  pool->SetMaxQueueLength(4 * kShare);
  pool->SetMaxQueuedTime(600);
  // Also when an assertion ends the test: the run ends, no arming outlives it.
  struct Ender {
    Gate& gate;
    ~Ender() {
      gate.Open();
      g_generation.fetch_add(1);
    }
  } ender{gate};
  pool->OnWorkItemDone = [&](TZoThreadPoolManager&, TZoTPWorkItem& item) {
    ledger.Done(static_cast<TestItem&>(item).Tag(), item);
  };
  pool->Schedule(std::make_unique<ArmingItem>(ledger, 0, Behaviour::kBlock, &gate));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ledger.ExecutedCount() == 1; }));
  // The blocked channel stays present only through its claim from here.
  clock.Advance(concurrency::TZoTPWaitingRoom::kPresenceMs + 1);
  const long failures_before = g_failures.load();
  {
    QueueRefusals refusals;
    // Two channels present: kShare items are handed over (no loop can be
    // queued for them), kShare wait.
    std::vector<std::unique_ptr<TZoTPWorkItem>> batch;
    for (int tag = 1; tag <= 2 * kShare; ++tag) {
      batch.push_back(std::make_unique<DisarmingItem>(ledger, tag));
    }
    pool->ScheduleBatch(std::move(batch));
    // The blocked run ends with every allocation of its thread failing: its
    // channel leaves, the waiting kShare are handed over too.
    gate.Open();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return g_failures.load() != failures_before; }))
        << "the run's end queued no loop";
  }
  ASSERT_TRUE(PumpUntil([&] { return ledger.DoneCount() == 2 * kShare + 1; }))
      << ledger.DoneCount() << " of " << 2 * kShare + 1 << " reported";
  for (int tag = 0; tag <= 2 * kShare; ++tag) {
    const Ledger::Entry e = ledger.Get(tag);
    EXPECT_EQ(e.executed, 1) << "tag " << tag;
    EXPECT_EQ(e.done, 1) << "tag " << tag;
    EXPECT_EQ(e.status, concurrency::wisCompleted) << "tag " << tag << ": " << e.message;
  }
  ASSERT_TRUE(DestroyWithin(std::move(pool)));
}

}  // namespace
}  // namespace ostrel::pool_test
