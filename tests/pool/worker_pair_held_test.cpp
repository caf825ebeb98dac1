// The worker pair's queues when their lock or their room is kept and never
// given back (by another process of the user that opened the queue by name,
// or by a worker that never reads): every post and every drain ends within
// its bound with the failure its callers already report, and an error report
// that could not be posted is still delivered.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "concurrency/zo_message_queue_reader.h"
#include "concurrency/zo_worker_pair.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/scoped_handle.h"
#include "tests/pool/wait_support.h"
#include "tests/support/held_by_peer.h"

namespace ostrel::concurrency {
namespace {

using testing_support::EndsWithin;
using testing_support::HeldByPeer;
using testing_support::HeldName;
using testing_support::kHeldWatchdog;
using testing_support::WaitUntil;

// Set while the worker may read its Control queue.
platform::ObjectHandle g_reading = platform::kNullHandle;

// Takes integers and strings and does nothing with them; reads its Control
// queue only while g_reading is set.
class IdleWorker : public TZoWorkerPairThread {
 public:
  using TZoWorkerPairThread::TZoWorkerPairThread;
  // Stopping here, in the most derived destructor, keeps Run from running on a partly destroyed
  // object.
  ~IdleWorker() override { StopAndWait(); }

 protected:
  void Run() override {
    // Index 1 is the Control event; any other result, the Terminate event or a failed wait, ends
    // Run.
    const platform::ObjectHandle control[] = {TerminateEvent(), ControlEvent()};
    const platform::ObjectHandle reading[] = {TerminateEvent(), g_reading};
    for (;;) {
      if (platform::WaitForObjects(control, false, platform::kInfinite) !=
          platform::kWaitObject0 + 1)
        return;
      // This second wait blocks after wake-up but before the queue is touched, so a test can hold
      // the worker between being signalled and reading; Terminate still ends it.
      if (platform::WaitForObjects(reading, false, platform::kInfinite) !=
          platform::kWaitObject0 + 1)
        return;
      // When the drain cannot get the lock in time the worker ends, and the held-lock drain test
      // expects that time-out to reach OnError with code -1.
      ProcessControlQueue();
    }
  }
  using TZoWorkerPairThread::ProcessMessage;
  // Both handlers discard what they get, so messages only take up room in the queue.
  void ProcessMessage(std::uint32_t, const std::string&) override {}
  void ProcessMessage(std::uint32_t, std::int32_t) override {}
};

class WorkerPairHeldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Published before any Start, since the worker reads the global inside Run rather than through
    // the fixture.
    g_reading = reading_.Get();
    // Collects error reports, whether raised by a drain or delivered by Stop.
    owner.OnError = [this](TZoWorkerPairOwner&, std::int32_t code, const std::string& text) {
      errors.emplace_back(code, text);
    };
  }
  void TearDown() override {
    // Lets a held worker read again, so Stop is not left waiting on it.
    platform::SetEventObject(reading_.Get());
    try {
      // Stop can raise while a peer still holds a queue lock; the exception is dropped so TearDown
      // always clears g_reading.
      owner.Stop();
    } catch (const std::exception&) {
      // A drain that timed out while a peer still held a lock.
    }
    g_reading = platform::kNullHandle;
  }
  // The write lock of queue `queue` as its peers name it.
  static std::string QueueLock(const std::string& queue) { return queue + "$MessageQueueShm$SWMR"; }
  std::string ControlName() const { return owner.PairName() + "/Control"; }
  std::string ResponseName() const { return owner.PairName() + "/Response"; }
  void HoldReading() { platform::ResetEventObject(reading_.Get()); }
  void ResumeReading() { platform::SetEventObject(reading_.Get()); }
  // Fills the Control queue while the worker does not read it.
  void FillControlQueue() {
    HoldReading();
    // Posts without retry, so each call returns at once; the loop stops at the first result other
    // than kZoPosted, normally no room.
    while (owner.SendInteger(1, 1, false) == kZoPosted) {
    }
  }

  // Declared before owner, so it is destroyed after it and the worker never waits on a closed
  // event; errors likewise outlives the owner's last OnError call.
  platform::ScopedHandle reading_{platform::CreateEventObject(true, true, "")};
  std::vector<std::pair<std::int32_t, std::string>> errors;
  TZoWorkerPairOwner owner;
};

TEST_F(WorkerPairHeldTest, APostThatCannotGetTheLockOrRoomEndsTimedOut) {
  struct Case {
    const char* what;
    bool lock_held_by_peer;  // else the worker never reads a full queue
    bool retry;
  } cases[] = {{"lock kept by another process", true, false},
               {"lock kept by another process, retry", true, true},
               {"room kept by a worker that never reads, retry", false, true}};
  // Each case starts and stops its own worker, so one case's held lock or full queue does not
  // carry into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before Start, since the size cannot change while the pair is active; 64 bytes fill after
    // a few records.
    owner.SetQueueSize(64);
    ASSERT_TRUE(owner.Start<IdleWorker>("Idle"));
    std::unique_ptr<HeldByPeer> peer;
    if (c.lock_held_by_peer) {
      peer = std::make_unique<HeldByPeer>("hold-write", QueueLock(ControlName()));
      ASSERT_TRUE(peer->Held());
    } else {
      // Without a peer, room is what is held: reading is held and the queue is filled.
      FillControlQueue();
    }
    // The result is turned into text for EndsWithin; the second callable releases the peer and
    // resumes reading so a post that overruns can still return.
    const auto ending = EndsWithin([&] { return std::to_string(owner.SendInteger(1, 2, c.retry)); },
                                   [&] {
                                     if (peer) peer->Kill();
                                     ResumeReading();
                                   });
    EXPECT_TRUE(ending.in_time) << "the post waited without a bound";
    // A held lock and missing room, even with retry, both end as a lock time-out.
    EXPECT_EQ(ending.outcome, std::to_string(kZoPostLockTimedOut));
    // Released again in case the post ended in time, before Stop.
    if (peer) peer->Kill();
    ResumeReading();
    owner.Stop();
  }
}

TEST_F(WorkerPairHeldTest, AWorkersPostToItsOwnerEndsTimedOutWhileAnotherProcessKeepsTheLock) {
  ASSERT_TRUE(owner.Start<IdleWorker>("Idle"));
  // The peer holds the write lock of the Response queue, the queue the worker posts into.
  HeldByPeer peer("hold-write", QueueLock(ResponseName()));
  ASSERT_TRUE(peer.Held());
  TZoWorkerPairThread& worker = *owner.WorkerThread();
  const auto tried = EndsWithin([&] { return std::to_string(worker.TrySendToOwner(1, "m")); },
                                [&] { peer.Kill(); });
  EXPECT_TRUE(tried.in_time) << "TrySendToOwner waited without a bound";
  EXPECT_EQ(tried.outcome, std::to_string(kZoPostLockTimedOut));
  // SendToOwner reports the same failure by raising, with the reason in the text.
  const auto sent = EndsWithin(
      [&]() -> std::string {
        try {
          worker.SendToOwner(1, "m");
          return "sent";
        } catch (const std::runtime_error& e) {
          return e.what();
        }
      },
      [&] { peer.Kill(); });
  EXPECT_TRUE(sent.in_time) << "SendToOwner waited without a bound";
  EXPECT_EQ(sent.outcome,
            "ZoworkerPair: Failed to post message into the Response queue. Reason: 1.");
}

TEST_F(WorkerPairHeldTest, AnErrorReportThatCouldNotBePostedIsDeliveredByStop) {
  ASSERT_TRUE(owner.Start<IdleWorker>("Idle"));
  HeldByPeer peer("hold-write", QueueLock(ResponseName()));
  ASSERT_TRUE(peer.Held());
  TZoWorkerPairThread& worker = *owner.WorkerThread();
  // SetError returns false because the report could not be posted; its text is still kept as the
  // worker's last error.
  const auto ending =
      EndsWithin([&] { return std::string(worker.SetError(7, "disk gone") ? "true" : "false"); },
                 [&] { peer.Kill(); });
  EXPECT_TRUE(ending.in_time) << "the error report waited without a bound";
  EXPECT_EQ(ending.outcome, "false");
  EXPECT_EQ(worker.LastErrorMessage(), "disk gone");
  peer.Kill();
  // Once the lock is free, Stop delivers the kept report through OnError with its code and text.
  owner.Stop();
  EXPECT_EQ(errors, (std::vector<std::pair<std::int32_t, std::string>>{{7, "disk gone"}}));
}

TEST_F(WorkerPairHeldTest, TheOwnersDrainRaisesTheQueueTimeoutWhileAnotherProcessKeepsTheLock) {
  ASSERT_TRUE(owner.Start<IdleWorker>("Idle"));
  HeldByPeer peer("hold-write", QueueLock(ResponseName()));
  ASSERT_TRUE(peer.Held());
  const auto ending = EndsWithin(
      [&]() -> std::string {
        try {
          // The owner's drain raises instead of waiting while it cannot get the Response queue
          // lock.
          owner.ProcessResponses();
          return "drained";
        } catch (const std::runtime_error& e) {
          return e.what();
        }
      },
      [&] { peer.Kill(); });
  EXPECT_TRUE(ending.in_time) << "the drain waited without a bound";
  EXPECT_EQ(ending.outcome, "ZoWorkerPair: Unexpected timeout in the Response queue.");
}

TEST_F(WorkerPairHeldTest,
       TheWorkersDrainEndsItWithTheQueueTimeoutWhileAnotherProcessKeepsTheLock) {
  ASSERT_TRUE(owner.Start<IdleWorker>("Idle"));
  // Held before posting, so the woken worker stops at the reading gate without having touched the
  // Control queue.
  HoldReading();
  ASSERT_EQ(kZoPosted, owner.SendInteger(1, 1, false));  // wakes the worker, which holds
  // Taken while the worker is held, so its drain is sure to find the lock kept.
  HeldByPeer peer("hold-write", QueueLock(ControlName()));
  ASSERT_TRUE(peer.Held());
  ResumeReading();
  TZoWorkerPairThread& worker = *owner.WorkerThread();
  // The worker ends itself when its drain times out; the bound here is the held-lock watchdog, not
  // the default.
  const bool ended = WaitUntil([&] { return !worker.Running(); }, kHeldWatchdog);
  // Frees the lock so Stop and TearDown do not hang if the worker is still stuck.
  if (!ended) peer.Kill();
  EXPECT_TRUE(ended) << "the worker's drain waited without a bound";
  peer.Kill();
  owner.Stop();
  // The drain's time-out reaches the owner as one error report with code -1, delivered by Stop.
  EXPECT_EQ(errors, (std::vector<std::pair<std::int32_t, std::string>>{
                        {-1, "ZoWorkerPair: Unexpected timeout in the Control queue."}}));
}

TEST_F(WorkerPairHeldTest, APostIntoANamedQueueEndsTimedOutWhenItsReaderNeverFreesIt) {
  struct Case {
    const char* what;
    bool lock_held_by_peer;  // else a reader in another process never reads a full queue
    bool retry;
  } cases[] = {{"lock kept by another process", true, false},
               {"lock kept by another process, retry", true, true},
               {"room kept by a reader in another process, retry", false, true}};
  constexpr std::int32_t kSize = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string queue = HeldName("named");
    // Creates the named queue, kSize bytes large, and keeps it in existence for the case.
    TZoMessageQueueWriter keeps_it(queue, kSize);
    platform::ScopedHandle signal(platform::CreateEventObject(false, false, ""));
    // Declared after keeps_it, so it is destroyed before the queue it opens.
    std::unique_ptr<TZoMessageQueueReader> reader;  // ours, never reading
    std::unique_ptr<HeldByPeer> peer;
    if (c.lock_held_by_peer) {
      // A real reader in this process, so the post can fail only through the lock the peer takes.
      reader = std::make_unique<TZoMessageQueueReader>(queue, kSize, signal.Get());
      peer = std::make_unique<HeldByPeer>("hold-write", QueueLock(queue));
      ASSERT_TRUE(peer->Held());
    } else {
      // The peer's marker is all a reader is to a writer.
      peer = std::make_unique<HeldByPeer>("hold-mutex", keeps_it.SingleReaderMutexName());
      ASSERT_TRUE(peer->Held());
      std::uint8_t r = kZoPosted;
      // Fills the queue without retry until the first post that finds no room.
      while ((r = PostIntegerToNamedQueue(queue, kSize, 1, 1, false)) == kZoPosted) {
      }
      // Confirms the queue is full rather than refused for another reason.
      ASSERT_EQ(r, kZoPostNoRoom);
    }
    const auto ending = EndsWithin(
        [&] { return std::to_string(PostIntegerToNamedQueue(queue, kSize, 1, 2, c.retry)); },
        [&] { peer->Kill(); });
    EXPECT_TRUE(ending.in_time) << "the post waited without a bound";
    EXPECT_EQ(ending.outcome, std::to_string(kZoPostLockTimedOut));
  }
}

}  // namespace
}  // namespace ostrel::concurrency
