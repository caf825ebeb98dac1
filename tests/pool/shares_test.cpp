// The alarm pool's bounds and channel shares: what a burst or a stalled
// channel may hold, and what the others still get.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "concurrency/zo_thread_pool_manager.h"
#include "platform/threadpool/system_thread_pool.h"
#include "tests/pool/pool_support.h"

namespace ostrel::pool_test {
namespace {

using concurrency::TZoThreadPoolManager;
using concurrency::wisCompleted;
using concurrency::wisRejected;
using testing_support::WaitUntil;

int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

class SharesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = std::make_unique<TZoThreadPoolManager>(clock);
    pool->OnWorkItemDone = [this](TZoThreadPoolManager&, TZoTPWorkItem& item) {
      ledger.Done(dynamic_cast<TestItem&>(item).Tag(), item);
    };
    pool->SetMaxQueuedTime(600);
  }
  void TearDown() override {
    gate.Open();
    pool.reset();
  }
  // Channel A: TestItem; channel B: OtherChannelItem.
  std::int32_t AddA(int tag, Behaviour behaviour) {
    return pool->Schedule(std::make_unique<TestItem>(ledger, tag, behaviour, &gate));
  }
  std::int32_t AddB(int tag, Behaviour behaviour = Behaviour::kFinish) {
    return pool->Schedule(std::make_unique<OtherChannelItem>(ledger, tag, behaviour, &gate));
  }
  bool Pump(const std::function<bool()>& condition) { return PumpUntil(condition); }

  ManualClock clock;  // still: a channel seen once stays present
  Ledger ledger;
  Gate gate;
  std::unique_ptr<TZoThreadPoolManager> pool;
};

TEST_F(SharesTest, AStalledChannelHoldsOnlyItsShareAndTheOtherRunsOn) {
  pool->SetMaxPooled(4);
  pool->SetMaxQueueLength(6);
  AddB(1000);
  ASSERT_TRUE(Pump([&] { return ledger.DoneCount() == 1; }));
  // Two channels present: A may run 2 of 4 and keep 3 of 6 waiting.
  for (int tag = 1; tag <= 8; ++tag) AddA(tag, Behaviour::kBlock);
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 3; }));
  ASSERT_TRUE(Pump([&] { return ledger.DoneCount() == 4; }));
  for (int tag = 6; tag <= 8; ++tag) {
    EXPECT_EQ(wisRejected, ledger.Get(tag).status) << tag;
    EXPECT_EQ(concurrency::kQueueTooLongText, ledger.Get(tag).message) << tag;
  }
  // A stays stuck; every item of B, coming one after another, still runs.
  for (int tag = 1001; tag <= 1200; ++tag) {
    AddB(tag);
    ASSERT_TRUE(Pump([&] { return ledger.Get(tag).done == 1; }));
  }
  for (int tag = 1001; tag <= 1200; ++tag) {
    ASSERT_EQ(wisCompleted, ledger.Get(tag).status) << tag;
    ASSERT_EQ(1, ledger.Get(tag).executed) << tag;
  }
  EXPECT_EQ(0, ledger.Get(3).executed);  // A's waiting items wait for A's own room
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  for (int tag = 1; tag <= 5; ++tag) EXPECT_EQ(wisCompleted, ledger.Get(tag).status) << tag;
  EXPECT_LE(ledger.MaxConcurrent(), 4);
}

TEST_F(SharesTest, AloneAChannelUsesAllRoomAndAFreedRunGoesToTheChannelBelowItsShare) {
  pool->SetMaxPooled(4);
  std::vector<std::int32_t> ids;
  for (int tag = 1; tag <= 6; ++tag) ids.push_back(AddA(tag, Behaviour::kUntilCancelled));
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 4; }));
  AddB(100);  // no room: it waits behind A's runs
  pool->Cancel(ids[0]);
  // The room A's cancelled run leaves goes to B, not to A's waiting items:
  // A still holds three, above its share of two.
  ASSERT_TRUE(Pump([&] { return ledger.Get(100).done == 1; }));
  EXPECT_EQ(wisCompleted, ledger.Get(100).status);
  EXPECT_EQ(0, ledger.Get(5).executed);
  EXPECT_EQ(0, ledger.Get(6).executed);
  EXPECT_EQ(0, pool->CancelAll());
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
}

TEST_F(SharesTest, AChangedLimitTakesEffectOnTheRunningPool) {
  pool->SetMaxPooled(1);
  for (int tag = 1; tag <= 4; ++tag) AddA(tag, Behaviour::kBlock);
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 1; }));
  pool->SetMaxPooled(3);  // the waiting ones run without anything ending
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 3; }));
  pool->SetMaxQueueLength(1);  // one still waits; the next is refused
  AddA(5, Behaviour::kBlock);
  ASSERT_TRUE(Pump([&] { return ledger.Get(5).done == 1; }));
  EXPECT_EQ(wisRejected, ledger.Get(5).status);
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(4, ledger.ExecutedCount());
}

// However fast items come, the pool holds what its limits allow and refuses
// the rest at once: no backlog follows the offered rate, and no thread is
// started beyond the running items.
TEST_F(SharesTest, ABurstIsHeldWithinTheLimitsAndTheRestIsRefusedAtOnce) {
  constexpr int kItems = 2000;
  pool->SetMaxPooled(2);
  pool->SetMaxQueueLength(5);
  platform::SystemThreadPool::Instance();  // its monitor thread is not the burst's
  const int threads_before = ProcessThreads();
  int threads_peak = threads_before;
  for (int tag = 1; tag <= kItems; ++tag) {
    AddA(tag, Behaviour::kBlock);
    if (tag % 100 == 0) threads_peak = std::max(threads_peak, ProcessThreads());
  }
  ASSERT_TRUE(Pump([&] { return ledger.DoneCount() == kItems - 7; }));
  EXPECT_EQ(kItems - 7, ledger.FreedCount());  // only the 2 running and 5 waiting are held
  EXPECT_EQ(2, pool->ExecutingCount());
  threads_peak = std::max(threads_peak, ProcessThreads());
  // The two running items, the system pool's own, and the few loops it may
  // add when a loaded machine leaves a ready item untaken for a moment.
  EXPECT_LE(threads_peak, threads_before + 2 + 4);
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(7, ledger.ExecutedCount());
}

}  // namespace
}  // namespace ostrel::pool_test
