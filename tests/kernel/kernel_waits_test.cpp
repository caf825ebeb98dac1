// Waits: lowest-index wait-any, atomic wait-all, hand-off at signal time,
// grants racing time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/scoped_handle.h"

namespace ostrel::platform {
namespace {

// Every threaded waiter below waits with this bound, so a wake-up that never comes ends as a
// time-out result and a failed expectation.
constexpr std::uint32_t kWatchdogMs = 20000;  // no test may hang

// Every case runs on both tables: unnamed objects live in the process,
// named ones in the per-user shared table.
class KernelWaitTest : public ::testing::TestWithParam<bool> {
 protected:
  // With the Local parameter the name is empty and the object stays in the process. With Shared,
  // the pid and a process-wide counter make each name unique across runs and calls, so no case
  // opens another case's object. For example, the third call in process 4321 gives
  // "wait-test/4321/2".
  std::string Name() {
    if (!GetParam()) return std::string();
    static std::atomic<int> counter{0};
    return "wait-test/" + std::to_string(::getpid()) + "/" + std::to_string(counter++);
  }
};

// Yields without a bound until at least count waiters are queued on the object, so a signal sent
// afterwards must find them queued rather than arriving before they wait.
void AwaitQueued(ObjectHandle handle, std::size_t count) {
  while (QueuedWaiterCount(handle) < count) std::this_thread::yield();
}

// Here a is manual-reset and unset, b is manual-reset and set, and c holds one unit. The first
// wait skips a and returns 1 for b, which stays set. Once a is set, index 0 wins even though b is
// also set. With both events reset only c is left; that wait takes its unit, so the final wait
// times out.
TEST_P(KernelWaitTest, WaitAnyReturnsLowestSignalledIndex) {
  ScopedHandle a(CreateEventObject(true, false, Name()));
  ScopedHandle b(CreateEventObject(true, true, Name()));
  ScopedHandle c(CreateSemaphoreObject(1, 1, Name()));
  const ObjectHandle handles[] = {a.Get(), b.Get(), c.Get()};
  EXPECT_EQ(WaitForObjects(handles, false, 0), kWaitObject0 + 1);
  SetEventObject(a.Get());
  EXPECT_EQ(WaitForObjects(handles, false, 0), kWaitObject0 + 0);
  ResetEventObject(a.Get());
  ResetEventObject(b.Get());
  EXPECT_EQ(WaitForObjects(handles, false, 0), kWaitObject0 + 2);
  EXPECT_EQ(WaitForObjects(handles, false, 0), kWaitTimeout) << "semaphore unit was taken";
}

TEST_P(KernelWaitTest, ZeroTimeoutNeverSleepsAndFiniteTimeoutExpires) {
  ScopedHandle e(CreateEventObject(false, false, Name()));
  EXPECT_EQ(WaitForObject(e.Get(), 0), kWaitTimeout);
  EXPECT_EQ(WaitForObject(e.Get(), 20), kWaitTimeout);
  // The same handle twice in a wait-any is accepted; the 5 ms wait simply expires.
  const ObjectHandle two[] = {e.Get(), e.Get()};
  EXPECT_EQ(WaitForObjects(two, false, 5), kWaitTimeout) << "wait-any may name one twice";
}

// A writer waiting for {mutex, no-readers} must hold neither while it waits:
// the last reader has to take the mutex to leave.
TEST_P(KernelWaitTest, WaitAllHoldsNothingWhileWaiting) {
  ScopedHandle mutex(CreateMutexObject(false, Name()));
  ScopedHandle no_readers(CreateEventObject(true, false, Name()));
  std::uint32_t writer_result = kWaitFailed;
  std::thread writer([&] {
    const ObjectHandle both[] = {mutex.Get(), no_readers.Get()};
    writer_result = WaitForObjects(both, true, kWatchdogMs);
    // A successful wait-all makes the writer the mutex owner, so it must release the mutex itself
    // before the thread ends.
    if (writer_result == kWaitObject0) ReleaseMutexObject(mutex.Get());
  });
  // The reader loop has to start only after the writer is queued, or it would not test waiting at
  // all.
  AwaitQueued(mutex.Get(), 1);
  // If the wait-all held the mutex while waiting for no_readers, these acquisitions would block
  // here and the writer would never be granted.
  for (int i = 0; i < 50; ++i) {  // the reader comes and goes while the writer waits
    ASSERT_EQ(WaitForObject(mutex.Get(), kInfinite), kWaitObject0);
    ASSERT_TRUE(ReleaseMutexObject(mutex.Get()));
  }
  ASSERT_EQ(WaitForObject(mutex.Get(), kInfinite), kWaitObject0);
  SetEventObject(no_readers.Get());              // the last reader leaves...
  ASSERT_TRUE(ReleaseMutexObject(mutex.Get()));  // ...and the writer gets both
  writer.join();
  EXPECT_EQ(writer_result, kWaitObject0);
}

TEST_P(KernelWaitTest, WaitAllTakesSemaphoreUnitsOnlyTogether) {
  ScopedHandle s1(CreateSemaphoreObject(1, 1, Name()));
  ScopedHandle s2(CreateSemaphoreObject(0, 1, Name()));
  const ObjectHandle both[] = {s1.Get(), s2.Get()};
  // With s2 at 0 the wait-all expires after 10 ms. The next line then shows s1 still holds its
  // unit, and takes it.
  EXPECT_EQ(WaitForObjects(both, true, 10), kWaitTimeout);
  EXPECT_EQ(WaitForObject(s1.Get(), 0), kWaitObject0) << "a failed wait-all took a unit";
  ReleaseSemaphoreObject(s1.Get(), 1, nullptr);
  ReleaseSemaphoreObject(s2.Get(), 1, nullptr);
  // Both semaphores now hold 1, so the wait-all takes one unit from each; the two single waits
  // that follow find both at 0.
  EXPECT_EQ(WaitForObjects(both, true, 0), kWaitObject0);
  EXPECT_EQ(WaitForObject(s1.Get(), 0), kWaitTimeout);
  EXPECT_EQ(WaitForObject(s2.Get(), 0), kWaitTimeout);
}

// Set followed at once by reset still releases every queued waiter of a
// manual-reset event: the grant is made at signal time.
TEST_P(KernelWaitTest, SetThenResetReleasesQueuedWaiters) {
  ScopedHandle event(CreateEventObject(true, false, Name()));
  constexpr int kWaiters = 4;
  std::vector<std::uint32_t> results(kWaiters, kWaitFailed);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] { results[i] = WaitForObject(event.Get(), kWatchdogMs); });
  }
  AwaitQueued(event.Get(), kWaiters);
  ASSERT_TRUE(SetEventObject(event.Get()));
  // By this point all four queued waiters were granted by the set, so the immediate reset cannot
  // take their wake-ups away. It does leave the event unsignalled for the final check.
  ASSERT_TRUE(ResetEventObject(event.Get()));
  for (auto& t : threads) t.join();
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(results[i], kWaitObject0) << i;
  EXPECT_EQ(WaitForObject(event.Get(), 0), kWaitTimeout);
}

TEST_P(KernelWaitTest, OneSetOfAutoResetEventReleasesExactlyOneWaiter) {
  ScopedHandle event(CreateEventObject(false, false, Name()));
  constexpr int kWaiters = 5;
  std::vector<std::uint32_t> results(kWaiters, kWaitFailed);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] { results[i] = WaitForObject(event.Get(), kWatchdogMs); });
  }
  AwaitQueued(event.Get(), kWaiters);
  for (int set = 1; set <= kWaiters; ++set) {
    ASSERT_TRUE(SetEventObject(event.Get()));
    // Each set grants exactly one queued waiter at once, so the queue shrinks by one per set: 4
    // after the first set, down to 0 after the fifth.
    EXPECT_EQ(QueuedWaiterCount(event.Get()), static_cast<std::size_t>(kWaiters - set));
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(results[i], kWaitObject0) << i;
  EXPECT_EQ(WaitForObject(event.Get(), 0), kWaitTimeout) << "each set was consumed by a waiter";
}

TEST_P(KernelWaitTest, SemaphoreReleaseWakesAsManyWaitersAsUnits) {
  ScopedHandle s(CreateSemaphoreObject(0, 10, Name()));
  constexpr int kWaiters = 4;
  std::vector<std::uint32_t> results(kWaiters, kWaitFailed);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] { results[i] = WaitForObject(s.Get(), kWatchdogMs); });
  }
  AwaitQueued(s.Get(), kWaiters);
  std::int32_t previous = -1;
  // With four waiters queued, all 3 units go straight to three of them. The count before the
  // release is 0 and one waiter stays queued.
  ASSERT_TRUE(ReleaseSemaphoreObject(s.Get(), 3, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(QueuedWaiterCount(s.Get()), 1u);
  // One unit goes to the last waiter and one stays in the semaphore. The count before this release
  // is 0 because handed-off units were never counted. The leftover unit is taken at the next wait,
  // and the wait after that times out.
  ASSERT_TRUE(ReleaseSemaphoreObject(s.Get(), 2, &previous));
  EXPECT_EQ(previous, 0) << "units handed off at release time are gone";
  for (auto& t : threads) t.join();
  EXPECT_EQ(WaitForObject(s.Get(), 0), kWaitObject0);
  EXPECT_EQ(WaitForObject(s.Get(), 0), kWaitTimeout);
}

// Every unit released while a short wait expires ends up either granted to
// the waiter or still in the semaphore, never both and never neither.
TEST_P(KernelWaitTest, GrantRacingTimeOutIsNeverLostOrDoubled) {
  ScopedHandle s(CreateSemaphoreObject(0, 1, Name()));
  int granted = 0;
  for (int round = 0; round < 300; ++round) {
    std::uint32_t result = kWaitFailed;
    // The waiter's 1 ms wait races the release: the unit can come before, during or after the wait
    // expires.
    std::thread waiter([&] { result = WaitForObject(s.Get(), 1); });
    ASSERT_TRUE(ReleaseSemaphoreObject(s.Get(), 1, nullptr));
    waiter.join();
    ASSERT_TRUE(result == kWaitObject0 || result == kWaitTimeout) << result;
    // This zero wait also drains any leftover unit, so the next round's release stays within the
    // maximum of 1.
    const bool left = WaitForObject(s.Get(), 0) == kWaitObject0;
    // Exactly one of the two must hold: either the waiter got the unit, or the unit is still in
    // the semaphore.
    ASSERT_NE(result == kWaitObject0, left) << "round " << round;
    granted += result == kWaitObject0;
  }
  // The count shows how often the race went each way. The assertions above hold whichever way it
  // goes.
  RecordProperty("granted", granted);
}

TEST_P(KernelWaitTest, MutexGrantRacingTimeOutLeavesOneOwner) {
  ScopedHandle mutex(CreateMutexObject(false, Name()));
  for (int round = 0; round < 200; ++round) {
    // The main thread owns the mutex when each round starts, so its release below races the
    // waiter's 1 ms time-out.
    ASSERT_EQ(WaitForObject(mutex.Get(), 0), kWaitObject0);
    std::uint32_t result = kWaitFailed;
    bool released_by_waiter = false;
    std::thread waiter([&] {
      result = WaitForObject(mutex.Get(), 1);
      if (result == kWaitObject0) released_by_waiter = ReleaseMutexObject(mutex.Get());
    });
    ASSERT_TRUE(ReleaseMutexObject(mutex.Get()));
    waiter.join();
    ASSERT_TRUE(result == kWaitTimeout || released_by_waiter) << result;
    // Either way the mutex is free again, and not abandoned.
    ASSERT_EQ(WaitForObject(mutex.Get(), 0), kWaitObject0) << "round " << round;
    ASSERT_TRUE(ReleaseMutexObject(mutex.Get()));
  }
}

TEST_P(KernelWaitTest, WaitOnHandleClosedByAnotherThreadStillCompletes) {
  // Raw handles are used because one is closed mid-wait. The duplicate keeps the object open so it
  // can still be set after the waited handle is closed.
  ObjectHandle event = CreateEventObject(true, false, Name());
  ObjectHandle second = DuplicateObjectHandle(event);
  std::uint32_t result = kWaitFailed;
  std::thread waiter([&] { result = WaitForObject(event, kWatchdogMs); });
  AwaitQueued(event, 1);
  ASSERT_TRUE(CloseObject(event));
  ASSERT_TRUE(SetEventObject(second));
  waiter.join();
  EXPECT_EQ(result, kWaitObject0);
  EXPECT_TRUE(CloseObject(second));
}

// Each case runs with false, named "Local", and true, named "Shared".
INSTANTIATE_TEST_SUITE_P(Tables, KernelWaitTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Shared" : "Local");
                         });

// Local and shared objects in one wait: index order and atomic wait-all hold.
TEST(KernelMixedWaitTest, LocalAndSharedObjectsTogether) {
  // The shared semaphore gets a pid-based name, and the unnamed event stays local.
  const std::string name = "mixed-test/" + std::to_string(::getpid());
  ScopedHandle local(CreateEventObject(false, false, ""));
  ScopedHandle shared(CreateSemaphoreObject(0, 2, name));
  const ObjectHandle both[] = {local.Get(), shared.Get()};
  EXPECT_EQ(WaitForObjects(both, false, 0), kWaitTimeout);
  ReleaseSemaphoreObject(shared.Get(), 1, nullptr);
  SetEventObject(local.Get());
  // With both objects signalled, index 0 wins and takes the auto-reset event's signal. The next
  // wait then finds only the semaphore at index 1 and takes its unit.
  EXPECT_EQ(WaitForObjects(both, false, 0), kWaitObject0);
  EXPECT_EQ(WaitForObjects(both, false, 0), kWaitObject0 + 1);
  ReleaseSemaphoreObject(shared.Get(), 1, nullptr);
  // The semaphore holds 1 but the event is unset, so the wait-all expires. The next line confirms
  // the unit is still there and takes it, which leaves 0.
  EXPECT_EQ(WaitForObjects(both, true, 5), kWaitTimeout);
  EXPECT_EQ(WaitForObject(shared.Get(), 0), kWaitObject0) << "a failed wait-all took nothing";
  std::uint32_t result = kWaitFailed;
  // The waiter can only finish once both the release and the set below have happened, taking both
  // together.
  std::thread waiter([&] { result = WaitForObjects(both, true, kWatchdogMs); });
  ReleaseSemaphoreObject(shared.Get(), 1, nullptr);
  SetEventObject(local.Get());
  waiter.join();
  EXPECT_EQ(result, kWaitObject0);
  // The second handle value is expected to name no open object, so the whole wait fails with an
  // invalid-handle error.
  const ObjectHandle with_bad[] = {local.Get(), shared.Get() + 1};
  EXPECT_EQ(WaitForObjects(with_bad, false, 0), kWaitFailed);
  EXPECT_EQ(GetLastErrorCode(), kErrorInvalidHandle);
}

}  // namespace
}  // namespace ostrel::platform
