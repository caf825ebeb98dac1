// The alarm pool's bounds and channel shares: what a burst or a stalled
// channel may hold, and what the others still get.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>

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

// A third kind of item: a third channel.
class ThirdChannelItem : public TestItem {
 public:
  using TestItem::TestItem;
};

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

TEST_F(SharesTest, AStalledChannelHoldsOnlyItsShareOfRunsAndTheOtherRunsOn) {
  pool->SetMaxPooled(4);
  pool->SetMaxQueueLength(6);
  AddB(1000);
  ASSERT_TRUE(Pump([&] { return ledger.DoneCount() == 1; }));
  // Two channels present: A may run 2 of 4; the rest of A waits, in the
  // whole room while the room has space, and only a newcomer to a full
  // room is refused.
  for (int tag = 1; tag <= 9; ++tag) AddA(tag, Behaviour::kBlock);
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 3; }));
  ASSERT_TRUE(Pump([&] { return ledger.DoneCount() == 2; }));
  EXPECT_EQ(wisRejected, ledger.Get(9).status);
  EXPECT_EQ(concurrency::kQueueTooLongText, ledger.Get(9).message);
  // A stays stuck; every item of B, coming one after another, still runs.
  for (int tag = 1001; tag <= 1200; ++tag) {
    AddB(tag);
    ASSERT_TRUE(Pump([&] { return ledger.Get(tag).done == 1; }));
  }
  for (int tag = 1001; tag <= 1200; ++tag) {
    ASSERT_EQ(wisCompleted, ledger.Get(tag).status) << tag;
    ASSERT_EQ(1, ledger.Get(tag).executed) << tag;
  }
  EXPECT_EQ(0, ledger.Get(3).executed);  // A's waiting items wait for A's own places
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  for (int tag = 1; tag <= 8; ++tag) EXPECT_EQ(wisCompleted, ledger.Get(tag).status) << tag;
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

// Who is refused, by the channels' mix and the room: item n is the n-th
// letter of `order` (its channel), every item blocks, and nothing ends
// while they are scheduled, so each outcome is decided by the rule alone.
struct AdmissionCase {
  const char* name;
  int max_pooled;
  int max_queue_length;
  const char* order;
  std::vector<int> refused;  // the items refused "Execution queue is too long."
};

class Admission : public SharesTest, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(Admission, RefusesOnlyWhenTheRoomIsFullAndThenByShare) {
  const AdmissionCase& c = GetParam();
  pool->SetMaxPooled(c.max_pooled);
  pool->SetMaxQueueLength(c.max_queue_length);
  const std::string order = c.order;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int tag = static_cast<int>(i) + 1;
    if (order[i] == 'A') AddA(tag, Behaviour::kBlock);
    if (order[i] == 'B') AddB(tag, Behaviour::kBlock);
    if (order[i] == 'C') {
      pool->Schedule(std::make_unique<ThirdChannelItem>(ledger, tag, Behaviour::kBlock, &gate));
    }
  }
  const int refused = static_cast<int>(c.refused.size());
  ASSERT_TRUE(Pump([&] { return ledger.DoneCount() == refused; }));
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int tag = static_cast<int>(i) + 1;
    const bool is_refused = std::find(c.refused.begin(), c.refused.end(), tag) != c.refused.end();
    const Ledger::Entry e = ledger.Get(tag);
    EXPECT_EQ(is_refused ? wisRejected : wisCompleted, e.status) << "item " << tag;
    EXPECT_EQ(is_refused ? concurrency::kQueueTooLongText : "", e.message) << "item " << tag;
    EXPECT_EQ(is_refused ? 0 : 1, e.executed) << "item " << tag;
    EXPECT_EQ(1, e.done) << "item " << tag;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Admission,
    ::testing::Values(
        // Alone: 2 run, 4 wait, the next is refused.
        AdmissionCase{"AloneTheNewcomerToAFullRoomIsRefused", 2, 4, "AAAAAAA", {7}},
        // A runs its share (1) while B is present, and its other items
        // take the whole room while it has space.
        AdmissionCase{"AChannelFillsTheRoomWhileItHasSpace", 2, 4, "BAAAAA", {}},
        AdmissionCase{"ANewcomerOverItsShareIsRefused", 2, 4, "BAAAAAA", {7}},
        // B's newcomers are below their share of the full room: A's newest
        // waiting items give way, until B would be over its own.
        AdmissionCase{
            "ANewcomerBelowItsShareDisplacesTheNewestOverIt", 2, 4, "BAAAAABBB", {5, 6, 9}},
        // At its share exactly a channel is refused; the other, below it,
        // displaces the newest of the channel over its share.
        AdmissionCase{"AtItsShareExactlyTheNewcomerIsRefused", 2, 4, "BAABBBBA", {6, 7}},
        // Three channels, room 6 (2 each): C displaces A's newest twice,
        // never B's (at its share), then is refused itself.
        AdmissionCase{"TheChannelFurthestOverItsShareGivesWay", 3, 6, "ABCAAAABBCCC", {6, 7, 12}},
        AdmissionCase{"ARoomWithoutALimitRefusesNothing", 2, 0, "BAAAAAAAAAAA", {}}),
    [](const ::testing::TestParamInfo<AdmissionCase>& info) {
      return std::string(info.param.name);
    });

// A freed running place goes to the waiting channel with the fewest
// running, even before an older item of a channel running more that is
// still below its share; on a tie the oldest waiting item goes first.
TEST_F(SharesTest, AFreedPlaceGoesToTheChannelFurthestBelowItsShare) {
  pool->SetMaxPooled(4);
  pool->Schedule(std::make_unique<ThirdChannelItem>(ledger, 1, Behaviour::kFinish, &gate));
  ASSERT_TRUE(Pump([&] { return ledger.DoneCount() == 1; }));
  // Three channels present: a share of 2 places each.
  AddA(2, Behaviour::kUntilCancelled);
  AddA(3, Behaviour::kUntilCancelled);
  const std::int32_t b4 = AddB(4, Behaviour::kUntilCancelled);
  AddB(5, Behaviour::kUntilCancelled);
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 5; }));
  AddB(6, Behaviour::kUntilCancelled);  // waits: every place taken
  const std::int32_t c7 = pool->Schedule(
      std::make_unique<ThirdChannelItem>(ledger, 7, Behaviour::kUntilCancelled, &gate));
  pool->Cancel(b4);  // B runs 1, C none: C's 7 before B's older 6
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 6; }));
  EXPECT_EQ(1, ledger.Get(7).executed);
  EXPECT_EQ(0, ledger.Get(6).executed);
  pool->Cancel(c7);  // B runs 1, C none, but C waits for nothing: B's 6
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 7; }));
  const std::vector<int> order = ledger.ExecOrder();
  EXPECT_EQ((std::vector<int>{7, 6}), std::vector<int>(order.end() - 2, order.end()));
  EXPECT_EQ(0, pool->CancelAll());
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(7, ledger.DoneCount());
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
  // The two held may be handed over and not yet begun on a loaded machine.
  ASSERT_TRUE(WaitUntil([&] { return pool->ExecutingCount() == 2; }));
  threads_peak = std::max(threads_peak, ProcessThreads());
  // The two running items, the system pool's own, and the few loops it may
  // add when a loaded machine leaves a ready item untaken for a moment.
  EXPECT_LE(threads_peak, threads_before + 2 + 4);
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(7, ledger.ExecutedCount());
}

// A place freed by a quick channel goes to its waiting items at once, also
// while a stalled channel has items ready for a loop: the loop that frees it
// hands them over and runs them, rather than sitting in the stalled
// channel's ready item while the quick channel's items (and every newcomer
// behind them) wait for a loop that does not come. The system pool is held
// so that no other loop can hand them over.
TEST_F(SharesTest, APlaceFreedByAQuickChannelGoesToItsWaitingItemsAtOnce) {
  pool->SetMaxPooled(4);
  pool->SetMaxQueueLength(4);
  Gate gate_b;
  AddA(1, Behaviour::kBlock);  // A stalls
  pool->Schedule(std::make_unique<OtherChannelItem>(ledger, 1000, Behaviour::kBlock, &gate_b));
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 2; }));
  {
    platform::ScopedSystemPoolPause pause;  // from here only the two running loops exist
    AddA(2, Behaviour::kBlock);             // A's second place: ready, no loop comes for it
    AddB(1001);                             // B's second place
    AddB(1002);                             // B at its share: these wait
    AddB(1003);
    gate_b.Open();  // B's run ends on its loop, which then runs B's items
    ASSERT_TRUE(Pump([&] {
      return ledger.Get(1001).done == 1 && ledger.Get(1002).done == 1 && ledger.Get(1003).done == 1;
    })) << "B's waiting items were left behind A's ready one";
    for (int tag : {1001, 1002, 1003}) EXPECT_EQ(wisCompleted, ledger.Get(tag).status) << tag;
    gate.Open();
  }
  ASSERT_TRUE(Pump([&] { return pool->OutstandingCount() == 0; }));
}

// Counts the reads made off the test's own thread: while every loop sits in
// a run, only the manager thread reads the clock.
class ReadCountingClock : public ManualClock {
 public:
  std::int64_t MonotonicMilliseconds() override {
    if (std::this_thread::get_id() != test_thread_) other_reads_.fetch_add(1);
    return ManualClock::MonotonicMilliseconds();
  }
  int OtherReads() const { return other_reads_.load(); }

 private:
  const std::thread::id test_thread_ = std::this_thread::get_id();
  std::atomic<int> other_reads_{0};
};

// The run that ends a stalled channel's last claim makes the other
// channel's share grow, so that loop hands over two of its waiting items at
// once and sits in the first; the second is ready with every loop inside a
// run. The manager's stuck-loop watch must start a loop for it, though
// nothing else wakes the manager: its own next check is the waiting items'
// deadline, ten minutes away.
TEST(SharesWatch, ItemsAHandOverLeavesBehindBusyLoopsGetALoopFromTheManager) {
  ReadCountingClock clock;
  Ledger ledger;
  Gate gate_a, gate_s;
  auto pool = std::make_unique<TZoThreadPoolManager>(clock);
  struct Ender {
    std::unique_ptr<TZoThreadPoolManager>& pool;
    Gate& a;
    Gate& s;
    ~Ender() {
      a.Open();
      s.Open();
      pool.reset();
    }
  } ender{pool, gate_a, gate_s};
  pool->OnWorkItemDone = [&](TZoThreadPoolManager&, TZoTPWorkItem& item) {
    ledger.Done(dynamic_cast<TestItem&>(item).Tag(), item);
  };
  pool->SetMaxPooled(4);
  pool->SetMaxQueuedTime(600);
  pool->Schedule(std::make_unique<ThirdChannelItem>(ledger, 100, Behaviour::kBlock, &gate_s));
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 1; }));
  // The stalled channel stays present only through its claim from here.
  clock.Advance(concurrency::TZoTPWaitingRoom::kPresenceMs + 1);
  // Two channels present: A runs its share of 2, each item on a loop of its
  // own (one at a time, so no watch is needed for them).
  for (int tag : {1, 2}) {
    pool->Schedule(std::make_unique<TestItem>(ledger, tag, Behaviour::kBlock, &gate_a));
    ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == tag + 1; }));
  }
  const int manager_reads = clock.OtherReads();
  for (int tag : {3, 4}) {
    pool->Schedule(std::make_unique<TestItem>(ledger, tag, Behaviour::kBlock, &gate_a));
  }
  // The manager has looked at the waiting items and sleeps until their deadline.
  ASSERT_TRUE(WaitUntil([&] { return clock.OtherReads() > manager_reads; }));
  gate_s.Open();
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 5; }))
      << "A's second handed-over item waited for a wake that did not come; executed "
      << ledger.ExecutedCount();
  EXPECT_EQ(1, ledger.Get(3).executed);
  EXPECT_EQ(1, ledger.Get(4).executed);
  gate_a.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(5, ledger.DoneCount());
}

}  // namespace
}  // namespace ostrel::pool_test
