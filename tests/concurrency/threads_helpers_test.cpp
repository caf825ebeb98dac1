// Named threads, the thread-name list, the managed-class base and helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "concurrency/dsi_win32.h"
#include "concurrency/zo_managed_class.h"
#include "concurrency/zo_named_thread.h"
#include "concurrency/zo_thread_names.h"
#include "platform/msgwin/msgwin.h"

namespace ostrel::concurrency {
namespace {

// Scans a fresh snapshot of the thread-name list and compares entries by object address, so it
// answers whether this exact thread object is listed at the moment of the call.
bool Listed(const TNamedThread* thread) {
  for (const ThreadNameEntry& entry : thread_names::Snapshot()) {
    if (entry.thread == thread) return true;
  }
  return false;
}

// Runs until told to terminate, recording what it saw.
class WaitingThread : public TNamedThread {
 public:
  explicit WaitingThread(std::string name) : TNamedThread(std::move(name)) {}
  // The derived destructor stops the thread itself because Work writes ran and
  // listed_while_running, and members of a derived class are destroyed before the base destructor
  // body runs; leaving the stop to the base would let Work outlive those members.
  ~WaitingThread() override { StopAndWait(); }
  std::atomic<bool> ran{false};
  std::atomic<bool> listed_while_running{false};

 protected:
  // Work sets its flags first, then blocks on TerminateEvent with no timeout, so the thread only
  // ends once termination is signalled, as the destructor's StopAndWait does.
  void Work() override {
    ran = true;
    // Recorded from inside the running thread, so a test can see that the thread was listed while
    // Work ran even if it looks later.
    listed_while_running = Listed(this);
    platform::WaitForObject(TerminateEvent(), platform::kInfinite);
  }
};

class ThrowingThread : public TNamedThread {
 public:
  ThrowingThread() : TNamedThread("thrower") {}
  ~ThrowingThread() override { StopAndWait(); }

 protected:
  // Work ends by throwing, which lets the tests check that the base keeps the exception text and
  // still finishes the thread with both events set.
  void Work() override { throw std::runtime_error("work failed"); }
};

// The thread is built but never started: Started stays false, Work never runs, and the reset
// checks that destroying a never-started thread returns.
TEST(TNamedThreadTest, SuspendedThreadRunsNothingUntilStarted) {
  auto thread = std::make_unique<WaitingThread>("idle");
  EXPECT_FALSE(thread->Started());
  EXPECT_FALSE(thread->ran.load());
  thread.reset();  // destroyed without ever running
}

TEST(TNamedThreadTest, DestroyWhileRunningTerminatesAndWaits) {
  auto thread = std::make_unique<WaitingThread>("worker one");
  thread->Start();
  while (!thread->Running()) std::this_thread::yield();
  EXPECT_TRUE(thread->listed_while_running.load() || Listed(thread.get()));
  // The handle is duplicated because the event belongs to the thread object, and the wait after
  // the reset must still have a handle that stays open.
  const platform::ObjectHandle terminated =
      platform::DuplicateObjectHandle(thread->TerminatedEvent());
  thread.reset();  // returns only after Work has returned
  // A zero timeout only polls, so kWaitObject0 here means the event was already set by the time
  // the destructor returned.
  EXPECT_EQ(platform::WaitForObject(terminated, 0), platform::kWaitObject0);
  platform::CloseObject(terminated);
}

TEST(TNamedThreadTest, AfterWorkBothEventsSetNotRunningAndUnlisted) {
  ThrowingThread thread;
  thread.Start();
  // The 20000 ms bound turns a thread that never ends into a failed assertion instead of a hung
  // test.
  ASSERT_EQ(platform::WaitForObject(thread.TerminatedEvent(), 20000), platform::kWaitObject0);
  thread.WaitFor();
  // TerminateEvent is set even though nothing called a stop, because a thread whose Work has ended
  // has both events set.
  EXPECT_EQ(platform::WaitForObject(thread.TerminateEvent(), 0), platform::kWaitObject0);
  EXPECT_FALSE(thread.Running());
  EXPECT_TRUE(thread.Terminated());
  EXPECT_FALSE(Listed(&thread));
  // The exception thrown from Work is caught, and its what() text is kept and returned here.
  EXPECT_EQ(thread.FatalExceptionMessage(), "work failed");
}

TEST(TNamedThreadTest, NamesAreCutTo255AndMainThreadIsListed) {
  WaitingThread thread(std::string(300, 'n'));
  // A 300-character name is cut to its first 255 characters when the thread is constructed.
  EXPECT_EQ(thread.Name().size(), 255u);
  bool main_listed = false;
  for (const ThreadNameEntry& entry : thread_names::Snapshot()) {
    // The main thread has an entry with a null thread pointer and a non-empty name, which is the
    // only kind of entry this loop accepts.
    main_listed = main_listed || (entry.thread == nullptr && !entry.name.empty());
  }
  EXPECT_TRUE(main_listed);
}

class Managed : public TZoManagedClass {
 public:
  std::string ClassName() const override { return "TManaged"; }
  // ErrorText supplies a format only for code 7; SetError uses it when a call gives arguments but
  // no format.
  std::string ErrorText(std::int32_t code) const override {
    return code == 7 ? "seven %s" : std::string();
  }
};

TEST(TZoManagedClassTest, SetErrorClearErrorAndCopy) {
  TZoManagedClass base;
  // SetError returns false, so a caller can write "return SetError(...)" to fail. An empty message
  // is stored as given.
  EXPECT_FALSE(base.SetError(5, ""));
  EXPECT_EQ(base.LastError(), 5);
  EXPECT_EQ(base.LastErrorMessage(), "");
  // ClearError returns true and resets the code to 0.
  EXPECT_TRUE(base.ClearError());
  EXPECT_EQ(base.LastError(), 0);

  Managed managed;
  // Code 7 with arguments only: the format "seven %s" comes from ErrorText and is filled with
  // "args".
  EXPECT_FALSE(managed.SetError(7, {"args"}));
  EXPECT_EQ(managed.LastErrorMessage(), "seven args");
  // An explicit format is used instead of ErrorText, since code 9 has no text: "%d items in %s"
  // with {3, "queue"} gives "3 items in queue".
  EXPECT_FALSE(managed.SetError(9, "%d items in %s", {3, "queue"}));
  EXPECT_EQ(managed.LastErrorMessage(), "3 items in queue");
  // With false, CopyError takes over code 9 and its message and returns false. With true, it
  // returns true and leaves LastError at 0.
  EXPECT_FALSE(base.CopyError(managed, false));
  std::string message;
  EXPECT_EQ(base.GetLastErrorInfo(message), 9);
  EXPECT_EQ(message, "3 items in queue");
  EXPECT_TRUE(base.CopyError(managed, true));
  EXPECT_EQ(base.LastError(), 0);
}

TEST(TZoManagedClassTest, ConditionTexts) {
  Managed managed;
  // A condition that holds does not throw.
  managed.Check("Run", true, "fine");
  try {
    managed.Precondition("Start", false, "queue open");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The message names the condition text, the ClassName override and the method, joined as
    // TManaged.Start.
    EXPECT_STREQ(e.what(),
                 "Precondition \"queue open\" was not satisfied in method TManaged.Start");
  }
  EXPECT_THROW(managed.Postcondition("Stop", false, "x"), std::runtime_error);
}

TEST(DSiWin32Test, TickDifferenceAndClearingHelpers) {
  // The difference is taken modulo 2^32: 0x100 ticks up to the wrap plus 0x100 after it gives
  // 0x200.
  EXPECT_EQ(TickDifference64(0xFFFFFF00, 0x100), 0x200);
  EXPECT_EQ(TickDifference64(5, 5), 0);
  EXPECT_EQ(TickDifference64(5, 9), 4);
  EXPECT_GE(TicksSince(GetTickCount()), 0);

  ObjectHandle handle = platform::kNullHandle;
  // A null handle is accepted and left as it is.
  CloseHandleAndZero(handle);  // nothing to do
  handle = platform::CreateEventObject(true, false, "");
  // The last error is set just before the close, so the check below proves that the cleanup does
  // not overwrite it.
  platform::SetLastErrorCode(1234);
  CloseHandleAndZero(handle);
  EXPECT_EQ(handle, platform::kNullHandle);
  EXPECT_EQ(platform::GetLastErrorCode(), 1234u) << "cleanup keeps the last error";

  void* memory = nullptr;
  // A null pointer is a no-op; the malloc'd block below is freed and the pointer set to null.
  FreeMemAndClear(memory);
  memory = std::malloc(16);
  FreeMemAndClear(memory);
  EXPECT_EQ(memory, nullptr);
}

TEST(DSiWin32Test, ProcessWindowMessages) {
  // With kNoWindow the call returns at once, even though the flag asks it to wait for a quit.
  ProcessWindowMessages(platform::kNoWindow, true);  // returns at once
  int seen = 0;
  platform::MessageWindow window([&](platform::WindowMessage& msg) -> std::intptr_t {
    if (msg.message == platform::kMsgUser) ++seen;
    return 0;
  });
  platform::PostWindowMessage(window.handle(), platform::kMsgUser, 0, 0);
  platform::PostWindowMessage(window.handle(), platform::kMsgUser, 0, 0);
  // With false, the pending messages are dispatched and the call returns, so both posted user
  // messages are counted.
  ProcessWindowMessages(window.handle(), false);
  EXPECT_EQ(seen, 2);
  platform::PostWindowMessage(window.handle(), platform::kMsgUser, 0, 0);
  platform::PostWindowMessage(window.handle(), platform::kMsgQuit, 0, 0);
  platform::PostWindowMessage(window.handle(), platform::kMsgUser, 0, 0);
  // With true, dispatching goes on until the quit arrives: the user message before it makes 3, and
  // the one after it has not been counted when the call returns.
  ProcessWindowMessages(window.handle(), true);  // ends at the quit
  EXPECT_EQ(seen, 3);
}

}  // namespace
}  // namespace ostrel::concurrency
