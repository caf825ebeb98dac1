// Allocation failures injected wherever the pool allocates, one at a time:
// on the scheduling thread (each allocation of a ScheduleBatch in turn) and
// on the pool's threads after a run. Whatever fails, a batch is either taken
// whole or left whole with the caller, every item taken comes back exactly
// once, no loop stays counted (later items still run) and the pool ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "tests/pool/pool_support.h"

namespace {

// An allocation fails when the calling thread's countdown reaches zero, and
// only while the arming's generation is current (pool threads outlive tests).
std::atomic<long> g_generation{1};
std::atomic<long> g_failures{0};
thread_local long t_generation = 0;
thread_local long t_fail_in = -1;

void Arm(long allocations) {
  t_generation = g_generation.load();
  t_fail_in = allocations;
}
void Disarm() { t_fail_in = -1; }

void* Allocate(std::size_t n) noexcept {
  if (t_fail_in >= 0 && t_generation == g_generation.load() && t_fail_in-- == 0) {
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

// An item that arms its own thread's countdown as its run ends, so the
// pool's own work after the run meets the failure.
class ArmingItem : public TestItem {
 public:
  ArmingItem(Ledger& ledger, int tag, long fail_in) : TestItem(ledger, tag), fail_in_(fail_in) {}

 protected:
  void Execute() override {
    Disarm();  // the item's own work is not what is tried here
    TestItem::Execute();
    Arm(fail_in_);
  }

 private:
  long fail_in_;
};

class OtherArmingItem : public ArmingItem {
 public:
  using ArmingItem::ArmingItem;
};

TEST(PoolAllocFaults, EachAllocationOfABatchFailingLeavesTheBooksWhole) {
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
    // Two blocked runs fill the places: the batch runs, waits and is refused.
    for (int tag : {1, 2}) {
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

TEST(PoolAllocFaults, AllocationsFailingOnThePoolsThreadsAfterARunLoseNoItem) {
  constexpr int kItems = 24;
  for (long k = 0; k < 8; ++k) {
    Ledger ledger;
    auto pool = std::make_unique<TZoThreadPoolManager>();
    // One place: the rest wait and are taken by the loop that ends a run.
    pool->SetMaxPooled(1);
    pool->SetMaxQueuedTime(600);
    pool->OnWorkItemDone = [&](TZoThreadPoolManager&, TZoTPWorkItem& item) {
      ledger.Done(static_cast<TestItem&>(item).Tag(), item);
    };
    std::vector<std::unique_ptr<TZoTPWorkItem>> batch;
    for (int tag = 0; tag < kItems; ++tag) {
      if (tag % 3 == 0) {
        batch.push_back(std::make_unique<OtherArmingItem>(ledger, tag, k));
      } else {
        batch.push_back(std::make_unique<ArmingItem>(ledger, tag, k));
      }
    }
    pool->ScheduleBatch(std::move(batch));
    ASSERT_TRUE(PumpUntil([&] { return ledger.DoneCount() == kItems; })) << "allocation " << k;
    g_generation.fetch_add(1);  // no arming outlives this round
    pool->Schedule(std::make_unique<TestItem>(ledger, kItems));
    ASSERT_TRUE(PumpUntil([&] { return pool->OutstandingCount() == 0; })) << "allocation " << k;
    for (int tag = 0; tag <= kItems; ++tag) {
      const Ledger::Entry e = ledger.Get(tag);
      EXPECT_EQ(e.executed, 1) << "tag " << tag << ", allocation " << k;
      EXPECT_EQ(e.done, 1) << "tag " << tag << ", allocation " << k;
      EXPECT_EQ(e.status, concurrency::wisCompleted)
          << "tag " << tag << ", allocation " << k << ": " << e.message;
    }
    ASSERT_TRUE(DestroyWithin(std::move(pool))) << "allocation " << k;
  }
}

}  // namespace
}  // namespace ostrel::pool_test
