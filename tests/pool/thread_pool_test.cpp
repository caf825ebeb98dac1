#include "concurrency/zo_thread_pool_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "platform/kernel/last_error.h"
#include "platform/threadpool/system_thread_pool.h"
#include "tests/pool/pool_support.h"

namespace ostrel::pool_test {
namespace {

using concurrency::TZoThreadPoolManager;
using concurrency::wisCanceled;
using concurrency::wisCompleted;
using concurrency::wisException;
using concurrency::wisRejected;
using concurrency::wisSystemPoolFailed;
using testing_support::WaitUntil;

class PoolTest : public ::testing::Test {
 protected:
  void MakePool() {
    pool = std::make_unique<TZoThreadPoolManager>(clock);
    pool->OnWorkItemDone = [this](TZoThreadPoolManager&, TZoTPWorkItem& item) {
      ledger.Done(dynamic_cast<TestItem&>(item).Tag(), item);
    };
    pool->OnError = [this](TZoThreadPoolManager&, std::int32_t code, const std::string& text) {
      errors.push_back(std::to_string(code) + " " + text);
    };
  }
  void SetUp() override { MakePool(); }
  void TearDown() override {
    gate.Open();
    platform::SystemThreadPool::Instance().ResumeForTesting();
    platform::SystemThreadPool::Instance().SetAvailableForTesting(true);
    platform::SystemThreadPool::Instance().SetQueueFailureForTesting(0);
    pool.reset();
  }

  std::int32_t Add(int tag, Behaviour behaviour = Behaviour::kFinish) {
    return pool->Schedule(std::make_unique<TestItem>(ledger, tag, behaviour, &gate));
  }
  bool Pump(const std::function<bool()>& condition) { return PumpUntil(condition); }

  ManualClock clock;
  Ledger ledger;
  Gate gate;
  std::vector<std::string> errors;
  std::unique_ptr<TZoThreadPoolManager> pool;
};

// --- the three limits ------------------------------------------------------

struct LimitCase {
  const char* name;
  int max_pooled;
  int max_queue_length;
  int max_queued_time;
  int items;    // all block until released; the first ones run
  int runners;  // how many run before the release
  std::int64_t advance_ms;
  double wall_step_days;
  std::vector<std::uint8_t> statuses;  // by tag 1..items
  std::vector<std::string> messages;   // "" where none
};

class PoolLimits : public PoolTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(PoolLimits, RefusesHandsOverAndWaitsAsTheLimitsSay) {
  const LimitCase& c = GetParam();
  pool->SetMaxPooled(c.max_pooled);
  pool->SetMaxQueueLength(c.max_queue_length);
  pool->SetMaxQueuedTime(c.max_queued_time);
  // The runners first, so the rest meet a full system-pool share.
  for (int tag = 1; tag <= c.runners; ++tag) Add(tag, Behaviour::kBlock);
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == c.runners; }));
  for (int tag = c.runners + 1; tag <= c.items; ++tag) Add(tag, Behaviour::kBlock);
  int refused = 0;
  for (auto s : c.statuses) refused += (s == wisRejected) ? 1 : 0;
  const int queue_refusals = static_cast<int>(std::count(
      c.messages.begin(), c.messages.end(), std::string(concurrency::kQueueTooLongText)));
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == c.runners; }));
  ASSERT_TRUE(Pump([&] { return ledger.DoneCount() == queue_refusals; }));
  clock.StepWallClock(c.wall_step_days);
  clock.Advance(c.advance_ms);
  ASSERT_TRUE(Pump([&] { return ledger.DoneCount() == refused; }));
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  for (int tag = 1; tag <= c.items; ++tag) {
    const Ledger::Entry e = ledger.Get(tag);
    EXPECT_EQ(c.statuses[tag - 1], e.status) << "item " << tag;
    EXPECT_EQ(c.messages[tag - 1], e.message) << "item " << tag;
    EXPECT_EQ(1, e.done) << "item " << tag;
  }
  if (c.max_pooled > 0) {
    EXPECT_LE(ledger.MaxConcurrent(), c.max_pooled);
  }
}

const std::string kLong = concurrency::kQueueTooLongText;
const std::string kWait = concurrency::kMaxWaitExceededText;

INSTANTIATE_TEST_SUITE_P(
    Table, PoolLimits,
    ::testing::Values(
        LimitCase{"NoLimits", 0, 0, 600, 5, 5, 0, 0, {0, 0, 0, 0, 0}, {"", "", "", "", ""}},
        LimitCase{"MaxPooledTwo", 2, 0, 600, 5, 2, 0, 0, {0, 0, 0, 0, 0}, {"", "", "", "", ""}},
        LimitCase{"MaxQueueLengthTwo",
                  1,
                  2,
                  600,
                  5,
                  1,
                  0,
                  0,
                  {0, 0, 0, 7, 7},
                  {"", "", "", kLong, kLong}},
        LimitCase{"NegativeQueueLengthHasNoLimit",
                  1,
                  -1,
                  600,
                  4,
                  1,
                  0,
                  0,
                  {0, 0, 0, 0},
                  {"", "", "", ""}},
        LimitCase{
            "WaitedPastMaxQueuedTime", 1, 0, 600, 3, 1, 600001, 0, {0, 7, 7}, {"", kWait, kWait}},
        LimitCase{
            "WaitedExactlyMaxQueuedTime", 1, 0, 600, 3, 1, 600000, 0, {0, 0, 0}, {"", "", ""}},
        LimitCase{"MaxQueuedTimeZeroRefusesAfterOneTick",
                  1,
                  0,
                  0,
                  3,
                  1,
                  1,
                  0,
                  {0, 7, 7},
                  {"", kWait, kWait}},
        LimitCase{
            "WallClockStepForwardRefusesNothing", 1, 0, 600, 3, 1, 0, 2.0, {0, 0, 0}, {"", "", ""}},
        LimitCase{"WallClockStepBackDelaysNothing",
                  1,
                  0,
                  600,
                  3,
                  1,
                  600001,
                  -2.0,
                  {0, 7, 7},
                  {"", kWait, kWait}}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(PoolTest, MaxQueuedTimeZeroRefusesNothingThatFindsRoom) {
  // Each clock read is a second later: an item reaches the manager long after
  // its enqueue tick, yet it never waited for room, so it runs.
  clock.SetStepPerRead(1000);
  for (int tag = 1; tag <= 5; ++tag) Add(tag);
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  for (int tag = 1; tag <= 5; ++tag) {
    EXPECT_EQ(wisCompleted, ledger.Get(tag).status) << tag;
    EXPECT_EQ(1, ledger.Get(tag).executed) << tag;
  }
}

TEST_F(PoolTest, HandsOverInScheduleOrderAndIdsCountUp) {
  pool->SetMaxPooled(1);
  std::vector<std::int32_t> ids;
  for (int tag = 1; tag <= 6; ++tag) ids.push_back(Add(tag));
  EXPECT_EQ((std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}), ids);
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), ledger.ExecOrder());
  EXPECT_EQ(1, ledger.MaxConcurrent());
  for (int tag = 1; tag <= 6; ++tag) EXPECT_EQ(tag, ledger.Get(tag).id);
}

TEST_F(PoolTest, EveryIdIsUsedUpAlsoByARefusedItem) {
  pool->SetMaxPooled(1);
  pool->SetMaxQueueLength(1);
  EXPECT_EQ(1, Add(1, Behaviour::kBlock));
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 1; }));
  EXPECT_EQ(2, Add(2));
  EXPECT_EQ(3, Add(3));  // refused: the queue holds one
  ASSERT_TRUE(Pump([&] { return ledger.Get(3).done == 1; }));
  EXPECT_EQ(wisRejected, ledger.Get(3).status);
  EXPECT_EQ(4, Add(4));
}

// A batch is scheduled as its items one by one would be: IDs in order, each
// item run, kept or refused by the same limits; a refused one is reported.
TEST_F(PoolTest, ABatchGetsIdsInOrderAndEachItemTheOutcomeScheduleGives) {
  pool->SetMaxPooled(1);
  pool->SetMaxQueueLength(2);
  pool->SetMaxQueuedTime(600);
  EXPECT_EQ(1, Add(1, Behaviour::kBlock));
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 1; }));
  std::vector<std::unique_ptr<TZoTPWorkItem>> batch;
  for (int tag = 2; tag <= 5; ++tag) batch.push_back(std::make_unique<TestItem>(ledger, tag));
  EXPECT_EQ((std::vector<std::int32_t>{2, 3, 4, 5}), pool->ScheduleBatch(std::move(batch)));
  EXPECT_TRUE(batch.empty());
  ASSERT_TRUE(Pump([&] { return ledger.DoneCount() == 2; }));
  EXPECT_EQ(6, Add(6, Behaviour::kFinish));  // refused too: the room still holds two
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  const std::uint8_t statuses[] = {wisCompleted, wisCompleted, wisCompleted,
                                   wisRejected,  wisRejected,  wisRejected};
  for (int tag = 1; tag <= 6; ++tag) {
    EXPECT_EQ(statuses[tag - 1], ledger.Get(tag).status) << tag;
    EXPECT_EQ(statuses[tag - 1] == wisRejected ? kLong : "", ledger.Get(tag).message) << tag;
    EXPECT_EQ(1, ledger.Get(tag).done) << tag;
  }
  EXPECT_EQ((std::vector<int>{1, 2, 3}), ledger.ExecOrder());
}

TEST_F(PoolTest, ABatchAfterDestroyStaysWithTheCaller) {
  pool->Destroy();
  std::vector<std::unique_ptr<TZoTPWorkItem>> batch;
  batch.push_back(std::make_unique<TestItem>(ledger, 1));
  batch.push_back(std::make_unique<TestItem>(ledger, 2));
  EXPECT_THROW(pool->ScheduleBatch(std::move(batch)), std::runtime_error);
  ASSERT_EQ(2u, batch.size());
  EXPECT_NE(nullptr, batch[0]);
  batch.clear();
  EXPECT_EQ(2, ledger.FreedCount());
  EXPECT_EQ(0, ledger.DoneCount());
}

// A burst of 1,000 messages with two channels on, under the service's
// default limits, while every server answers at once: a burst that fits the
// limits is never refused. It comes at 10,000 messages a second, a fast
// network's pace, each message after the one before (a stall of this process
// delays the rest instead of releasing them at once), and never holds more
// than the limits take: a loaded machine that leaves the items unrun holds
// the intake back here, where a faster one would have met the refusal the
// limits specify. So a refusal can only come from a pool refusing with room.
TEST_F(PoolTest, BurstOfAThousandMessagesOnTwoChannelsRefusesNothing) {
  constexpr int kMessages = 1000;
  constexpr int kHeld = 500 + 1000;
  pool->SetMaxPooled(500);
  pool->SetMaxQueueLength(1000);
  pool->SetMaxQueuedTime(600);
  std::thread intake([&] {
    for (int m = 0; m < kMessages; ++m) {
      // Reported items have left the pool: what is not reported, it may hold.
      WaitUntil([&] { return 2 * m - ledger.DoneCount() <= kHeld - 2; });
      Add(2 * m + 1);
      pool->Schedule(std::make_unique<OtherChannelItem>(ledger, 2 * m + 2));
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  const bool all_done = PumpUntil([&] { return ledger.DoneCount() == 2 * kMessages; });
  intake.join();
  ASSERT_TRUE(all_done);
  int refused = 0;
  for (int tag = 1; tag <= 2 * kMessages; ++tag) {
    const Ledger::Entry e = ledger.Get(tag);
    refused += e.status == wisRejected ? 1 : 0;
    EXPECT_EQ(1, e.executed) << "item " << tag << ": " << e.message;
  }
  EXPECT_EQ(0, refused);
}

// --- exactly once ----------------------------------------------------------

TEST_F(PoolTest, EveryWayAnItemEndsIsReportedOnceAndFreedOnceAfterItsReport) {
  pool->SetMaxPooled(2);
  pool->SetMaxQueueLength(3);
  pool->SetMaxQueuedTime(600);
  Add(1);                            // completes
  Add(2, Behaviour::kRaise);         // raises a std::exception
  Add(3, Behaviour::kRaiseUnknown);  // raises something else
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));

  Add(4, Behaviour::kUntilCancelled);  // runs, cancelled while running
  Add(5, Behaviour::kBlock);           // runs to the end after the rest
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 5; }));
  Add(6);  // waits, then waits too long
  Add(7);  // waits, cancelled while waiting
  Add(8);  // waits, pending at destruction... refused later by the clock
  Add(9);  // refused: the queue holds three
  ASSERT_TRUE(Pump([&] { return ledger.Get(9).done == 1; }));
  pool->Cancel(7);
  ASSERT_TRUE(Pump([&] { return ledger.Get(7).done == 1; }));
  // Past their wait before 4's cancel frees a place: the run that ends
  // would otherwise take 6 at once.
  clock.Advance(600001);
  ASSERT_TRUE(Pump([&] { return ledger.Get(6).done == 1 && ledger.Get(8).done == 1; }));
  pool->Cancel(4);
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));

  // The last run's loop, which may linger for a next item, has ended: item
  // 10 needs a new one.
  ASSERT_TRUE(WaitUntil([] {
    auto& system = platform::SystemThreadPool::Instance();
    return system.IdleWorkerCount() == system.WorkerCount();
  }));
  platform::SystemThreadPool::Instance().SetQueueFailureForTesting(8);
  Add(10);  // the system pool refuses it
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  platform::SystemThreadPool::Instance().SetQueueFailureForTesting(0);

  struct Expect {
    int tag;
    std::uint8_t status;
    std::string message;
    int executed;
  } expected[] = {
      {1, wisCompleted, "", 1},
      {2, wisException, "send failed 2", 1},
      {3, wisException, "TZoTPWorkItem: Execute raised an unknown exception.", 1},
      {4, wisCanceled, "", 1},
      {5, wisCompleted, "", 1},
      {6, wisRejected, kWait, 0},
      {7, wisCanceled, "", 0},
      {8, wisRejected, kWait, 0},
      {9, wisRejected, kLong, 0},
      {10, wisSystemPoolFailed, platform::SystemErrorMessage(8), 0},
  };
  for (const auto& x : expected) {
    const Ledger::Entry e = ledger.Get(x.tag);
    EXPECT_EQ(x.status, e.status) << "item " << x.tag;
    EXPECT_EQ(x.message, e.message) << "item " << x.tag;
    EXPECT_EQ(x.executed, e.executed) << "item " << x.tag;
    EXPECT_EQ(1, e.done) << "item " << x.tag;
    EXPECT_EQ(1, e.freed) << "item " << x.tag;
    EXPECT_FALSE(e.freed_before_done) << "item " << x.tag;
  }
  EXPECT_EQ(0, pool->OutstandingCount());
}

TEST_F(PoolTest, RaisingDoneHandlerStillFreesEveryItem) {
  pool->OnWorkItemDone = [this](TZoThreadPoolManager&, TZoTPWorkItem& item) {
    const int tag = dynamic_cast<TestItem&>(item).Tag();
    ledger.Done(tag, item);
    if (tag % 2 == 0) throw std::runtime_error("handler failed");
  };
  for (int tag = 1; tag <= 6; ++tag) Add(tag);
  int raised = 0;
  const bool idle = WaitUntil([&] {
    try {
      return pool->WaitUntilIdle(10);
    } catch (const std::runtime_error&) {
      ++raised;
      return false;
    }
  });
  ASSERT_TRUE(idle);
  EXPECT_GE(raised, 1);
  EXPECT_EQ(6, ledger.DoneCount());
  EXPECT_EQ(6, ledger.FreedCount());
}

TEST_F(PoolTest, ItemsAreFreedWithoutADoneHandler) {
  pool->OnWorkItemDone = nullptr;
  for (int tag = 1; tag <= 5; ++tag) Add(tag);
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(5, ledger.FreedCount());
  EXPECT_EQ(0, ledger.DoneCount());
}

// --- cancellation ----------------------------------------------------------

TEST_F(PoolTest, CancelAllTwiceWithWaitingAndRunningItems) {
  pool->SetMaxPooled(2);
  pool->SetMaxQueuedTime(600);
  for (int tag = 1; tag <= 5; ++tag) Add(tag, Behaviour::kBlock);
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 2; }));
  EXPECT_EQ(0, pool->CancelAll());
  EXPECT_EQ(0, pool->CancelAll());
  ASSERT_TRUE(Pump([&] { return ledger.DoneCount() == 3; }));
  EXPECT_EQ((std::vector<int>{5, 4, 3}), ledger.DoneOrder());  // newest first
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  for (int tag = 1; tag <= 5; ++tag) {
    EXPECT_EQ(wisCanceled, ledger.Get(tag).status) << tag;
    EXPECT_EQ(1, ledger.Get(tag).done) << tag;
  }
  EXPECT_EQ(1, ledger.Get(1).executed);
  EXPECT_EQ(0, ledger.Get(3).executed);
  // A cancel with nothing running is not remembered for later items.
  EXPECT_EQ(0, pool->CancelAll());
  Add(6);
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(wisCompleted, ledger.Get(6).status);
  EXPECT_EQ(1, ledger.Get(6).executed);
}

TEST_F(PoolTest, CancellingOneItemNeverSkipsAnother) {
  // A loop the pool of an earlier test queued may not have started yet: it
  // would count below.
  ASSERT_TRUE(
      WaitUntil([&] { return platform::SystemThreadPool::Instance().PendingCount() == 0; }));
  platform::ScopedSystemPoolPause pause;  // both handed over, neither started
  auto first = std::make_unique<TestItem>(ledger, 1);
  const TestItem* watched = first.get();  // cannot end while the system pool is paused
  pool->Schedule(std::move(first));
  Add(2);
  // One loop or two, as the pool sees fit: either way none has started.
  ASSERT_TRUE(
      WaitUntil([&] { return platform::SystemThreadPool::Instance().PendingCount() >= 1; }));
  EXPECT_EQ(0, pool->ExecutingCount());  // handed over is not executing
  pool->Cancel(1);
  ASSERT_TRUE(WaitUntil([&] { return watched->IsCanceled(); }));
  platform::SystemThreadPool::Instance().ResumeForTesting();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(0, ledger.Get(1).executed);  // marked before its start: skipped
  EXPECT_EQ(wisCanceled, ledger.Get(1).status);
  EXPECT_EQ(1, ledger.Get(2).executed);
  EXPECT_EQ(wisCompleted, ledger.Get(2).status);
}

TEST_F(PoolTest, CancelAllOfAThousandWaitingItems) {
  pool->SetMaxPooled(1);
  pool->SetMaxQueuedTime(600);
  Add(0, Behaviour::kBlock);
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 1; }));
  for (int tag = 1; tag <= 1000; ++tag) Add(tag);
  EXPECT_EQ(0, pool->CancelAll());
  ASSERT_TRUE(Pump([&] { return ledger.DoneCount() == 1000; }));
  // Every waiting item comes back cancelled without running. (Newest first
  // holds for the order in which items reached the manager thread; a burst
  // this large may overflow the Control queue into the backlog, which changes
  // that order, so it is checked with a few items elsewhere.)
  for (int tag = 1; tag <= 1000; ++tag) {
    ASSERT_EQ(wisCanceled, ledger.Get(tag).status) << tag;
    ASSERT_EQ(0, ledger.Get(tag).executed) << tag;
    ASSERT_EQ(1, ledger.Get(tag).done) << tag;
  }
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  // The manager thread lives on.
  Add(1001);
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(wisCompleted, ledger.Get(1001).status);
  EXPECT_EQ(1002, ledger.FreedCount());
}

// --- backpressure ----------------------------------------------------------

TEST_F(PoolTest, CompletionsWaitWhileTheCreatingThreadDoesNotPump) {
  constexpr int kItems = 2000;
  for (int tag = 1; tag <= kItems; ++tag) Add(tag);
  // Far more done notifications than the Response queue holds, none delivered yet.
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == kItems; }));
  ASSERT_TRUE(
      WaitUntil([&] { return platform::SystemThreadPool::Instance().PendingCount() == 0; }));
  EXPECT_EQ(0, ledger.DoneCount());
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(kItems, ledger.DoneCount());
  EXPECT_EQ(kItems, ledger.FreedCount());
  EXPECT_TRUE(errors.empty());
  // The manager thread survived the full queue.
  Add(kItems + 1);
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(1, ledger.Get(kItems + 1).done);
}

// --- destruction -----------------------------------------------------------

TEST_F(PoolTest, DestroyReportsWaitingHeldAndRunningItems) {
  pool->SetMaxPooled(4);
  pool->SetMaxQueuedTime(600);
  Add(1, Behaviour::kUntilCancelled);  // running
  Add(2, Behaviour::kUntilCancelled);  // running
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 2; }));
  platform::SystemThreadPool::Instance().PauseForTesting();
  Add(3);  // held: handed over, not started
  Add(4);  // held
  ASSERT_TRUE(
      WaitUntil([&] { return platform::SystemThreadPool::Instance().PendingCount() == 2; }));
  Add(5);           // waiting: MaxPooled reached
  Add(6);           // waiting
  pool->Destroy();  // its cancel ends the running ones while it waits for them
  platform::SystemThreadPool::Instance().ResumeForTesting();
  for (int tag = 1; tag <= 6; ++tag) {
    const Ledger::Entry e = ledger.Get(tag);
    EXPECT_EQ(1, e.done) << tag;
    EXPECT_EQ(1, e.freed) << tag;
    EXPECT_EQ(wisCanceled, e.status) << tag;
    EXPECT_EQ(tag <= 2 ? 1 : 0, e.executed) << tag;
  }
  // The held runs come out of the system pool later and start nothing.
  ASSERT_TRUE(
      WaitUntil([&] { return platform::SystemThreadPool::Instance().PendingCount() == 0; }));
  EXPECT_EQ(2, ledger.ExecutedCount());
  EXPECT_TRUE(errors.empty());
  EXPECT_THROW(Add(7), std::runtime_error);
}

TEST_F(PoolTest, DestroyLeavesAnOverlongRunToItsThreadAndSaysSo) {
  pool->SetMaxWaitOnTerminate(1);
  Add(1, Behaviour::kBlock);
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 1; }));
  pool->Destroy();
  ASSERT_EQ(1u, errors.size());
  EXPECT_NE(std::string::npos, errors[0].find("1 work items were still executing"));
  EXPECT_EQ(0, ledger.Get(1).freed);
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return ledger.Get(1).freed == 1; }));
  EXPECT_EQ(0, ledger.Get(1).done);
}

TEST_F(PoolTest, ScheduleAfterDestroyLeavesTheItemWithTheCaller) {
  pool->Destroy();
  auto item = std::make_unique<TestItem>(ledger, 1);
  EXPECT_THROW(pool->Schedule(std::move(item)), std::runtime_error);
  ASSERT_NE(nullptr, item);  // still ours
  item.reset();
  EXPECT_EQ(1, ledger.FreedCount());
  EXPECT_EQ(0, ledger.DoneCount());
}

// --- the system pool's failures ---------------------------------------------

TEST_F(PoolTest, MissingSystemPoolEndsTheManagerAndReportsEveryItem) {
  pool->SetMaxPooled(1);
  platform::SystemThreadPool::Instance().SetAvailableForTesting(false);
  Add(1);
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(wisSystemPoolFailed, ledger.Get(1).status);
  EXPECT_EQ("QueueUserWorkItem is not available", ledger.Get(1).message);
  ASSERT_TRUE(Pump([&] { return !errors.empty(); }));
  EXPECT_EQ("-1 QueueUserWorkItem is not available", errors[0]);
  auto item = std::make_unique<TestItem>(ledger, 2);
  EXPECT_THROW(pool->Schedule(std::move(item)), std::runtime_error);
  EXPECT_NE(nullptr, item);
}

TEST_F(PoolTest, ManagerEndingOnABadLimitReportsWhatItHeld) {
  pool->SetMaxPooled(1);
  pool->SetMaxQueuedTime(600);
  Add(1, Behaviour::kBlock);
  ASSERT_TRUE(WaitUntil([&] { return ledger.ExecutedCount() == 1; }));
  Add(2);
  Add(3);
  // Text that is not a number ends the manager thread.
  EXPECT_EQ(0, pool->Owner().SendString(2, "twelve", true));
  ASSERT_TRUE(Pump([&] { return !errors.empty() && ledger.DoneCount() == 2; }));
  EXPECT_EQ("-1 'twelve' is not a valid integer value", errors[0]);
  EXPECT_EQ(wisCanceled, ledger.Get(2).status);
  EXPECT_EQ(wisCanceled, ledger.Get(3).status);
  auto late = std::make_unique<TestItem>(ledger, 4);
  EXPECT_THROW(pool->Schedule(std::move(late)), std::runtime_error);
  // The run in progress still comes back when it ends.
  gate.Open();
  ASSERT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(wisCompleted, ledger.Get(1).status);
  EXPECT_EQ(1, ledger.Get(1).done);
}

// --- waiting for idle ----------------------------------------------------------

TEST_F(PoolTest, WaitUntilIdleTimesOutAndKeepsAQuitForTheCaller) {
  Add(1, Behaviour::kBlock);
  platform::PostQuitMessage(3);
  EXPECT_FALSE(pool->WaitUntilIdle(50));
  platform::WindowMessage msg;
  ASSERT_TRUE(platform::PeekWindowMessage(msg));
  EXPECT_EQ(platform::kMsgQuit, msg.message);
  EXPECT_EQ(3u, msg.wparam);
  gate.Open();
  EXPECT_TRUE(pool->WaitUntilIdle(platform::kInfinite));
  EXPECT_EQ(1, ledger.DoneCount());
}

// --- many scheduling threads ------------------------------------------------

TEST_F(PoolTest, ConcurrentSchedulesGetUniqueContiguousIds) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  std::vector<std::vector<std::int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(Add(t * kPerThread + i + 1));
    });
  }
  // The creating thread keeps pumping while the others schedule.
  // A wide hang guard: this many items take a while under the thread sanitizer.
  const bool all_done = PumpUntil([&] { return ledger.DoneCount() == kThreads * kPerThread; },
                                  std::chrono::seconds(240));
  for (auto& th : threads) th.join();
  ASSERT_TRUE(all_done);
  std::set<std::int32_t> all;
  for (const auto& v : ids) {
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    all.insert(v.begin(), v.end());
  }
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kPerThread), all.size());
  EXPECT_EQ(1, *all.begin());
  EXPECT_EQ(kThreads * kPerThread, *all.rbegin());
  EXPECT_EQ(kThreads * kPerThread, ledger.FreedCount());
}

}  // namespace
}  // namespace ostrel::pool_test
