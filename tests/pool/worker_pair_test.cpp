/*
 * Exercises a worker pair: the owner starts a worker thread made by a factory and posts string,
 * integer and buffer records into its Control queue, and the worker's Run wakes on the Control
 * event and drains them through the ProcessMessage overloads. Replies and error reports come back
 * through the Response queue and reach OnMessage and OnError when the owner drains it, by
 * PumpUntil, ProcessResponses, a pump thread or Stop. The worker reaches test state through
 * g_seen, which SetUp points at the fixture before any Start and TearDown clears after Stop.
 * Seen::hold lets a test keep the worker from reading, so messages pile up or the queue fills.
 */
#include "concurrency/zo_worker_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/zo_message_queue_reader.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/msgwin/msgwin.h"
#include "tests/pool/pool_support.h"
#include "tests/pool/wait_support.h"

namespace ostrel::concurrency {
namespace {

using pool_test::PumpUntil;
using testing_support::WaitUntil;

// What the worker saw, shared with the test.
struct Seen {
  // Guards the three vectors; hold and echoed are atomics read without it.
  std::mutex lock;
  std::vector<std::string> strings;
  std::vector<std::int32_t> integers;
  std::vector<std::pair<bool, std::int32_t>> buffers;  // (null?, length)
  std::atomic<bool> hold{false};  // while set, the worker does not read its queue
  // Counts echoes already posted back, so a test can wait until all replies are in the Response
  // queue.
  std::atomic<int> echoed{0};

  void AddString(const std::string& s) {
    std::lock_guard g(lock);
    strings.push_back(s);
  }
  // Total of every record seen, the figure tests wait on.
  std::size_t Count() {
    std::lock_guard g(lock);
    return strings.size() + integers.size() + buffers.size();
  }
};

// Global because workers are made by the owner's factory and cannot reach the fixture.
Seen* g_seen = nullptr;

// Echoes strings back; records integers and buffers; says goodbye at its end.
class EchoWorker : public TZoWorkerPairThread {
 public:
  using TZoWorkerPairThread::TZoWorkerPairThread;
  ~EchoWorker() override { StopAndWait(); }

 protected:
  void Run() override {
    const platform::ObjectHandle handles[] = {TerminateEvent(), ControlEvent()};
    for (;;) {
      const std::uint32_t r = platform::WaitForObjects(handles, false, platform::kInfinite);
      if (r != platform::kWaitObject0 + 1) return;
      // Waits while hold is set, bounded by the watchdog; the result is ignored, so after a
      // time-out the worker reads anyway.
      WaitUntil([] { return !g_seen->hold.load(); });
      ProcessControlQueue();
    }
  }
  // TrySendToOwner results are not checked, so a goodbye that finds no room is simply not
  // delivered, as the full-queue report test expects.
  void Cleanup() override {
    // Reports posted while the worker ends, the last ones included.
    for (int i = 1; i <= 3; ++i) TrySendToOwner(100 + i, "bye " + std::to_string(i));
  }
  using TZoWorkerPairThread::ProcessMessage;
  void ProcessMessage(std::uint32_t id, const std::string& data) override {
    g_seen->AddString(data);
    // Id 9 makes the handler raise; the worker ends and the owner gets an error report with code
    // -1 and this text.
    if (id == 9) throw std::runtime_error("bad string " + data);
    // SendToOwner raises when the post fails, which would also end the worker.
    SendToOwner(id, "echo " + data);
    g_seen->echoed++;
  }
  void ProcessMessage(std::uint32_t, std::int32_t value) override {
    std::lock_guard g(g_seen->lock);
    g_seen->integers.push_back(value);
  }
  void ProcessMessage(std::uint32_t, void*& buffer, std::int32_t length) override {
    std::lock_guard g(g_seen->lock);
    // Records whether the buffer arrived as null, together with its length.
    g_seen->buffers.emplace_back(buffer == nullptr, length);
  }
};

class FailingInitWorker : public TZoWorkerPairThread {
 public:
  // raise_ chooses between raising in Initialize and returning through SetError.
  FailingInitWorker(const std::string& name, bool raise)
      : TZoWorkerPairThread(name), raise_(raise) {}
  ~FailingInitWorker() override { StopAndWait(); }

 protected:
  bool Initialize() override {
    if (raise_) throw std::runtime_error("cannot initialize");
    // Start is expected to fail with code 42 and this text as the owner's last error.
    return SetError(42, "no resources");  // also posts an error report
  }
  void Run() override {}

 private:
  bool raise_;
};

// What the owner's callbacks received, in the order they ran.
struct Received {
  std::vector<std::pair<std::uint32_t, std::string>> messages;
  std::vector<std::pair<std::int32_t, std::string>> errors;
};

class WorkerPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before Start, so the worker never reads a null g_seen.
    g_seen = &seen;
    owner.OnMessage = [this](TZoWorkerPairOwner&, std::uint32_t id, const std::string& data) {
      got.messages.emplace_back(id, data);
    };
    owner.OnError = [this](TZoWorkerPairOwner&, std::int32_t code, const std::string& text) {
      got.errors.emplace_back(code, text);
    };
  }
  void TearDown() override {
    // Releases a held worker first so Stop does not wait on it.
    seen.hold = false;
    owner.Stop();
    g_seen = nullptr;
  }
  std::string ControlName() const { return owner.PairName() + "/Control"; }
  std::string ResponseName() const { return owner.PairName() + "/Response"; }

  // Declared before owner, so seen and got outlive the owner and its worker during Stop.
  Seen seen;
  Received got;
  TZoWorkerPairOwner owner;
};

TEST_F(WorkerPairTest, StartNamesThePairAndMessagesRoundTripInOrder) {
  ASSERT_TRUE(owner.Start<EchoWorker>("Echo"));
  EXPECT_TRUE(owner.IsActive());
  const std::string prefix = kZoWorkerPairPrefix;
  // The pair name is the prefix followed by exactly 36 more characters.
  ASSERT_EQ(prefix.size() + 36, owner.PairName().size());
  EXPECT_EQ(prefix, owner.PairName().substr(0, prefix.size()));
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(kZoPosted, owner.SendString(i, "m" + std::to_string(i), true));
  // PumpUntil serves the Response queue; replies arrive in the order the strings were posted.
  ASSERT_TRUE(PumpUntil([&] { return got.messages.size() == 3; }));
  EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::string>>{
                {1, "echo m1"}, {2, "echo m2"}, {3, "echo m3"}}),
            got.messages);
}

TEST_F(WorkerPairTest, IntegerAndBufferMessagesReachTheWorker) {
  ASSERT_TRUE(owner.Start<EchoWorker>("Echo"));
  EXPECT_EQ(kZoPosted, owner.SendInteger(1, -123456789, true));
  // A three-byte payload is not a whole integer and reaches the worker as 0.
  EXPECT_EQ(kZoPosted, owner.Post(kZoKindInteger, 1, "abc", true));  // not 4 bytes: 0
  EXPECT_EQ(kZoPosted, owner.Post(kZoKindBuffer, 1, "", true));      // empty: null buffer
  EXPECT_EQ(kZoPosted, owner.Post(kZoKindBuffer, 1, "xyz", true));
  // Two integers and two buffers make four records.
  ASSERT_TRUE(WaitUntil([&] { return seen.Count() == 4; }));
  std::lock_guard g(seen.lock);
  EXPECT_EQ((std::vector<std::int32_t>{-123456789, 0}), seen.integers);
  EXPECT_EQ((std::vector<std::pair<bool, std::int32_t>>{{true, 0}, {false, 3}}), seen.buffers);
}

TEST_F(WorkerPairTest, FailingOrRaisingInitializeEndsStartWithTheWorkersError) {
  struct Case {
    bool raise;
    std::int32_t code;
    const char* text;
  } cases[] = {{false, 42, "no resources"}, {true, -1, "cannot initialize"}};
  for (const auto& c : cases) {
    // A fresh owner per case, since a failed Start must leave an owner inactive.
    TZoWorkerPairOwner failing;
    std::vector<std::string> errors;
    failing.OnError = [&](TZoWorkerPairOwner&, std::int32_t, const std::string& t) {
      errors.push_back(t);
    };
    const bool raise = c.raise;
    // The factory form of Start, needed because the worker takes the extra raise argument.
    EXPECT_FALSE(failing.Start("Failing", [raise](const std::string& name) {
      return std::unique_ptr<TZoWorkerPairThread>(new FailingInitWorker(name, raise));
    }));
    // Code 42 from SetError, or -1 with the exception's text when Initialize raises.
    EXPECT_EQ(c.code, failing.LastError());
    EXPECT_EQ(c.text, failing.LastErrorMessage());
    EXPECT_FALSE(failing.IsActive());
    EXPECT_EQ(nullptr, failing.WorkerThread());
    EXPECT_TRUE(errors.empty());  // reports read while starting are not raised
    // A failed Start leaves the owner inactive, so posting raises.
    EXPECT_THROW(failing.SendString(1, "x", false), std::runtime_error);
  }
}

TEST_F(WorkerPairTest, StopDeliversTheLastReportsWithoutPumping) {
  ASSERT_TRUE(owner.Start<EchoWorker>("Echo"));
  EXPECT_EQ(kZoPosted, owner.SendString(5, "late", true));
  ASSERT_TRUE(WaitUntil([&] { return seen.Count() == 1; }));
  // Stop drains the Response queue itself: the echo first, then the three reports Cleanup posted.
  EXPECT_TRUE(owner.Stop());
  EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::string>>{
                {5, "echo late"}, {101, "bye 1"}, {102, "bye 2"}, {103, "bye 3"}}),
            got.messages);
  EXPECT_FALSE(owner.IsActive());
  EXPECT_TRUE(owner.Stop());  // a second Stop does nothing
  EXPECT_EQ(4u, got.messages.size());
}

TEST_F(WorkerPairTest, ARaisingHandlerDoesNotStopTheDrain) {
  ASSERT_TRUE(owner.Start<EchoWorker>("Echo"));
  // Holding keeps the first replies from arriving before OnMessage is replaced below.
  seen.hold = true;  // let three messages pile up
  for (int i = 1; i <= 3; ++i) owner.SendString(i, std::to_string(i), true);
  int calls = 0;
  owner.OnMessage = [&](TZoWorkerPairOwner&, std::uint32_t id, const std::string& data) {
    ++calls;
    got.messages.emplace_back(id, data);
    if (id == 1) throw std::runtime_error("handler failed");
  };
  seen.hold = false;
  // All three echoes are posted before the drain, so one ProcessResponses call sees them all.
  ASSERT_TRUE(WaitUntil([&] { return seen.echoed.load() == 3; }));
  // One drain: the first handler raises, the two behind it still run.
  try {
    owner.ProcessResponses();
    FAIL() << "the handler's exception was lost";
  } catch (const std::runtime_error& e) {
    // The first handler's exception is raised again only after the whole drain.
    EXPECT_STREQ("handler failed", e.what());
  }
  EXPECT_EQ(3, calls);
  EXPECT_EQ(3u, got.messages.size());
  // OnMessage holds calls by reference, and Stop can still deliver Cleanup's reports.
  owner.Stop();  // while the handler's counter still exists
}

TEST_F(WorkerPairTest, WorkerExceptionBecomesAnErrorReport) {
  ASSERT_TRUE(owner.Start<EchoWorker>("Echo"));
  owner.SendString(9, "boom", true);  // the worker's handler raises: the worker ends
  ASSERT_TRUE(PumpUntil([&] { return !got.errors.empty(); }));
  EXPECT_EQ(-1, got.errors[0].first);
  EXPECT_EQ("bad string boom", got.errors[0].second);
}

TEST_F(WorkerPairTest, PostIntoAFullControlQueue) {
  owner.SetQueueSize(64);  // a few 21-byte integer records fit
  ASSERT_TRUE(owner.Start<EchoWorker>("Echo"));
  // The size is fixed once the pair is active.
  EXPECT_THROW(owner.SetQueueSize(128), std::runtime_error);
  seen.hold = true;
  owner.SendInteger(1, 1, false);  // wakes the worker, which then holds
  std::uint8_t r = kZoPosted;
  int posted = 0;
  while ((r = owner.SendInteger(1, 2, false)) == kZoPosted) ++posted;
  EXPECT_EQ(kZoPostNoRoom, r);  // without retry: no room, at once
  std::atomic<int> result{-1};
  // The retrying post blocks in another thread until the worker makes room.
  std::thread poster([&] { result = owner.SendInteger(1, 3, true); });
  seen.hold = false;  // the worker reads, making room
  poster.join();
  EXPECT_EQ(kZoPosted, result.load());
  // The waking post, the posted ones and the retried one: posted plus 2.
  ASSERT_TRUE(WaitUntil([&] { return seen.Count() == static_cast<std::size_t>(posted + 2); }));
}

TEST_F(WorkerPairTest, RetryEndsWithOneWhenTheWorkerIsToldToEnd) {
  owner.SetQueueSize(64);
  ASSERT_TRUE(owner.Start<EchoWorker>("Echo"));
  seen.hold = true;
  // Fills the queue; the first post wakes the worker, which then holds.
  while (owner.SendInteger(1, 2, false) == kZoPosted) {
  }
  std::atomic<int> result{-1};
  std::thread poster([&] { result = owner.SendInteger(1, 3, true); });
  // A retry waiting for room gives up when the worker is told to end, and reports a lock time-out.
  owner.WorkerThread()->Terminate();
  poster.join();
  EXPECT_EQ(kZoPostLockTimedOut, result.load());
  // Frees the held worker so TearDown's Stop can finish it.
  seen.hold = false;
}

TEST_F(WorkerPairTest, PostsFromManyThreadsRacingStop) {
  ASSERT_TRUE(owner.Start<EchoWorker>("Echo"));
  std::atomic<int> posted{0};
  std::atomic<int> not_posted{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads post 200 integers each, with retry, while Stop runs.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        try {
          if (owner.SendInteger(1, i, true) == kZoPosted) {
            ++posted;
          } else {
            ++not_posted;  // the worker was told to end during a retry
          }
        } catch (const std::runtime_error& e) {
          // Only the owner's not-active refusal is counted; any other exception leaves the total
          // short and fails the sum below.
          if (std::string(e.what()).find("not active") != std::string::npos) ++refused;
        }
      }
    });
  }
  // Ensures Stop begins while posts are still going on.
  ASSERT_TRUE(WaitUntil([&] { return posted.load() > 50; }));
  owner.Stop();
  for (auto& th : threads) th.join();
  // Every attempt is counted once: 4 threads times 200 posts is 800.
  EXPECT_EQ(800, posted.load() + not_posted.load() + refused.load());
  EXPECT_FALSE(owner.IsActive());
}

// Error reports that find the Response queue full are not lost: Stop delivers
// them after what was posted, the first 64 each and the rest counted.
TEST_F(WorkerPairTest, ErrorReportsFindingNoRoomAreDeliveredByStop) {
  // A 256-byte Response queue fills after a few records.
  owner.SetQueueSize(256);
  ASSERT_TRUE(owner.Start<EchoWorker>("Echo"));
  TZoWorkerPairThread& worker = *owner.WorkerThread();
  int filled = 0;  // nothing pumps: the queue stays full
  while (worker.TrySendToOwner(1, "fill") == kZoPosted) ++filled;
  ASSERT_GT(filled, 0);
  // Two reports beyond what is kept, so the summary report counts 2.
  constexpr int kReports = static_cast<int>(kZoUnpostedReportsKept) + 2;
  // Each SetError finds the queue full and keeps its report for Stop.
  for (int i = 1; i <= kReports; ++i) worker.SetError(i, "report " + std::to_string(i));
  owner.Stop();
  EXPECT_EQ(static_cast<std::size_t>(filled), got.messages.size());  // no room for the "bye"s
  // The kept reports plus one summary report.
  ASSERT_EQ(kZoUnpostedReportsKept + 1, got.errors.size());
  for (int i = 1; i <= static_cast<int>(kZoUnpostedReportsKept); ++i) {
    EXPECT_EQ(got.errors[i - 1], std::make_pair(i, "report " + std::to_string(i)));
  }
  EXPECT_EQ(
      got.errors.back(),
      std::make_pair(-1, std::string("ZoWorkerPair: 2 more error reports could not be posted.")));
}

TEST_F(WorkerPairTest, Kind2ResponsesAreDroppedAndSetErrorZeroPostsNothing) {
  ASSERT_TRUE(owner.Start<EchoWorker>("Echo"));
  // An integer-kind record in the Response queue is dropped by the owner, so OnMessage never sees
  // id 7.
  EXPECT_EQ(kZoPosted, PostToNamedQueue(ResponseName(), owner.QueueSize(), kZoKindInteger, 7,
                                        ZoIntegerBytes(1), false));
  // Code 0 only sets the text; it posts nothing and returns false.
  EXPECT_FALSE(owner.WorkerThread()->SetError(0, "just a note"));
  EXPECT_EQ("just a note", owner.WorkerThread()->LastErrorMessage());
  EXPECT_EQ(kZoPosted, owner.SendString(1, "after", true));
  ASSERT_TRUE(PumpUntil([&] { return got.messages.size() == 1; }));
  EXPECT_EQ("echo after", got.messages[0].second);
  // Neither the integer record nor SetError(0) produced an error report.
  EXPECT_TRUE(got.errors.empty());
}

TEST_F(WorkerPairTest, NamedQueuePostsOnlyIntoExistingQueuesWithAReader) {
  ASSERT_TRUE(owner.Start<EchoWorker>("Echo"));
  // Another writer can post into the Control queue by its name.
  EXPECT_EQ(kZoPosted, PostIntegerToNamedQueue(ControlName(), owner.QueueSize(), 1, 77, true));
  ASSERT_TRUE(WaitUntil([&] { return seen.Count() == 1; }));
  const std::string gone = ControlName();
  owner.Stop();
  // The queue is gone: nothing is created, nothing reported as posted.
  EXPECT_EQ(kZoPostLockTimedOut, PostIntegerToNamedQueue(gone, 1024, 1, 78, true));
  EXPECT_EQ(platform::kNullHandle, platform::OpenNamedObject(gone + "$MessageQueueShm"));
  // A queue that exists but has no reader.
  TZoMessageQueueWriter orphan("/Zo/Test/NoReader", 1024);
  EXPECT_EQ(kZoPostLockTimedOut, PostToNamedQueue("/Zo/Test/NoReader", 1024, 1, 1, "x", true));
}

TEST_F(WorkerPairTest, PostWhileInactiveRaises) {
  try {
    owner.SendString(1, "x", true);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("ZoWorkerPair: Cannot post to thread because it is not active", e.what());
  }
}

TEST_F(WorkerPairTest, EventModeWithMessagePump) {
  platform::ObjectHandle event = platform::CreateEventObject(false, false, "");
  // Responses are signalled through this event, served by a pump thread, instead of a window.
  owner.OnMessageEvent = event;
  owner.UseMessagePump = true;
  std::atomic<int> count{0};
  owner.OnMessage = [&](TZoWorkerPairOwner&, std::uint32_t, const std::string&) { ++count; };
  ASSERT_TRUE(owner.Start<EchoWorker>("Echo"));
  // In event mode the owner has no window.
  EXPECT_EQ(platform::kNoWindow, owner.WindowHandle());
  for (int i = 0; i < 5; ++i) owner.SendString(1, "e", true);
  // count is atomic because OnMessage runs on the pump thread.
  EXPECT_TRUE(WaitUntil([&] { return count.load() == 5; }));  // served by the pump thread
  owner.Stop();
  // Closed only after Stop, when the owner and its pump are done with it.
  platform::CloseObject(event);
}

TEST(WorkerMessagePump, RefusesAnOwnerWithoutEvent) {
  TZoWorkerPairOwner owner;
  try {
    // The pump refuses an owner whose OnMessageEvent is unset.
    TZoWorkerMessagePump pump(&owner);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("TZoWorkerMessagePump.Create: owner.OnMessageEvent = 0", e.what());
  }
  try {
    TZoWorkerMessagePump pump(nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("TZoWorkerMessagePump.Create: owner = nil", e.what());
  }
}

}  // namespace
}  // namespace ostrel::concurrency
