// Retrieval: filters, the quit message, waiting with a time-out.
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/msgwin/msgwin.h"

namespace ostrel::platform {
namespace {

// Drains with Peek and keeps each wparam in the order Peek returns them. It stops at the first
// false Peek, so any message the filter passes over, such as the thread's quit, stays queued.
std::vector<std::uintptr_t> TakeAll(WindowHandle filter) {
  std::vector<std::uintptr_t> got;
  WindowMessage msg;
  while (PeekWindowMessage(msg, filter)) got.push_back(msg.wparam);
  return got;
}

// The thread quit is posted between the window messages, yet both filtered drains pass over it: a
// yields 1,3 and b yields 2,4. Only then does an unfiltered Peek return the quit, with window
// kNoWindow and wparam 9.
TEST(MsgWinRetrieval, FilterTakesOnlyThatWindowInOrder) {
  MessageWindow a(nullptr);
  MessageWindow b(nullptr);
  PostWindowMessage(a.handle(), kMsgUser, 1, 0);
  PostWindowMessage(b.handle(), kMsgUser, 2, 0);
  PostQuitMessage(9);
  PostWindowMessage(a.handle(), kMsgUser, 3, 0);
  PostWindowMessage(b.handle(), kMsgUser, 4, 0);

  EXPECT_EQ(TakeAll(a.handle()), (std::vector<std::uintptr_t>{1, 3}));
  EXPECT_EQ(TakeAll(b.handle()), (std::vector<std::uintptr_t>{2, 4}));
  // The thread's own quit is left for the unfiltered pump.
  WindowMessage msg;
  ASSERT_TRUE(PeekWindowMessage(msg));
  EXPECT_EQ(msg.message, kMsgQuit);
  EXPECT_EQ(msg.window, kNoWindow);
  EXPECT_EQ(msg.wparam, 9u);
  // Once the quit is taken, nothing remains in the queue.
  EXPECT_FALSE(PeekWindowMessage(msg));
}

// Two filters that can never match a message of this thread are tested: a destroyed handle and a
// live window owned by another thread. Each retrieval call must fail at once with -1, false or
// kFailed. With kInfiniteWait, blocking instead would hang the test.
TEST(MsgWinRetrieval, BadFiltersFailInsteadOfWaiting) {
  const WindowHandle destroyed = CreateMessageWindow(nullptr);
  DestroyMessageWindow(destroyed);
  std::promise<WindowHandle> other_handle;
  std::promise<void> release;
  // The other thread creates its window, hands the handle out and keeps the window alive until
  // release is set.
  std::thread other([&] {
    MessageWindow w(nullptr);
    other_handle.set_value(w.handle());
    release.get_future().wait();
  });
  const WindowHandle others = other_handle.get_future().get();
  // A message really is queued for that window, so the failures below cannot come from an empty
  // queue.
  ASSERT_EQ(PostWindowMessage(others, kMsgUser, 0, 0), PostResult::kPosted);

  for (WindowHandle filter : {destroyed, others}) {
    WindowMessage msg;
    EXPECT_EQ(GetWindowMessage(msg, filter), -1);
    EXPECT_FALSE(PeekWindowMessage(msg, filter));
    EXPECT_EQ(WaitForWindowMessage(kInfiniteWait, filter), WaitResult::kFailed);
    EXPECT_EQ(RunMessageLoop(filter), -1);
  }
  // Release must come before join, or the other thread waits forever and join never returns.
  release.set_value();
  other.join();
}

// Whether the post lands before or after the main thread blocks, the filtered pump first takes
// that message and returns 1. Once the window is destroyed from the other thread, it returns -1.
TEST(MsgWinRetrieval, FilteredPumpEndsWhenItsWindowIsDestroyedElsewhere) {
  MessageWindow keep(nullptr);
  const WindowHandle doomed = CreateMessageWindow(nullptr);
  std::thread destroyer([doomed] {
    // The main thread is, or soon will be, blocked on `doomed`.
    PostWindowMessage(doomed, kMsgUser, 0, 0);
    DestroyMessageWindow(doomed);
  });
  WindowMessage msg;
  // Starting at 1 makes the loop run at least once.
  int r = 1;
  while (r == 1) r = GetWindowMessage(msg, doomed);
  EXPECT_EQ(r, -1);
  destroyer.join();
}

// A quit posted to window w with wparam 5 ends RunMessageLoop(w) with 5, after serving only
// message 1. Message 2 for other (recorded as 102) and message 3, posted after the quit, stay
// queued. The unfiltered PumpPendingMessages then serves them in post order.
TEST(MsgWinRetrieval, QuitPostedToWindowEndsOnlyThePumpFilteredOnIt) {
  std::vector<std::uintptr_t> served;
  MessageWindow w([&](WindowMessage& msg) -> std::intptr_t {
    served.push_back(msg.wparam);
    return 0;
  });
  MessageWindow other([&](WindowMessage& msg) -> std::intptr_t {
    served.push_back(100 + msg.wparam);
    return 0;
  });
  PostWindowMessage(w.handle(), kMsgUser, 1, 0);
  PostWindowMessage(other.handle(), kMsgUser, 2, 0);
  PostWindowMessage(w.handle(), kMsgQuit, 5, 0);
  PostWindowMessage(w.handle(), kMsgUser, 3, 0);

  EXPECT_EQ(RunMessageLoop(w.handle()), 5);
  EXPECT_EQ(served, (std::vector<std::uintptr_t>{1}));
  // What came for other windows, and after the quit, is still there.
  EXPECT_TRUE(PumpPendingMessages());
  EXPECT_EQ(served, (std::vector<std::uintptr_t>{1, 102, 3}));
}

// The worker posts 200 messages and then a quit from the same thread. The loop returns the quit's
// wparam 0 only after all 200 were served, so a quit queues behind earlier posts.
TEST(MsgWinRetrieval, QuitFromWorkerDeliversEverythingPostedBeforeIt) {
  constexpr int kReports = 200;
  int served = 0;
  MessageWindow w([&](WindowMessage&) -> std::intptr_t {
    ++served;
    return 0;
  });
  std::thread worker([h = w.handle()] {
    for (int i = 0; i < kReports; ++i) PostWindowMessage(h, kMsgUser, i, 0);
    PostWindowMessage(h, kMsgQuit, 0, 0);
  });
  EXPECT_EQ(RunMessageLoop(w.handle()), 0);
  worker.join();
  EXPECT_EQ(served, kReports);
}

TEST(MsgWinRetrieval, UnfilteredLoopEndsOnThreadQuitWithItsCode) {
  int served = 0;
  MessageWindow w([&](WindowMessage&) -> std::intptr_t {
    // The second served message posts a thread quit with code -4, and RunMessageLoop returns that
    // code.
    if (++served == 2) PostQuitMessage(-4);
    return 0;
  });
  PostWindowMessage(w.handle(), kMsgUser, 0, 0);
  PostWindowMessage(w.handle(), kMsgUser, 0, 0);
  EXPECT_EQ(RunMessageLoop(), -4);
  EXPECT_EQ(served, 2);
  // A quit is never dispatched.
  WindowMessage quit;
  quit.window = w.handle();
  quit.message = kMsgQuit;
  // A hand-built quit is refused by DispatchWindowMessage, and the window's handler is not run.
  EXPECT_FALSE(DispatchWindowMessage(quit));
  EXPECT_EQ(served, 2);
}

// A wait only reports: a timeout of 0 polls, and a filtered wait ignores messages for other
// windows.
TEST(MsgWinRetrieval, WaitReportsMessagesAndTimeOutsWithoutTakingAnything) {
  MessageWindow a(nullptr);
  MessageWindow b(nullptr);
  EXPECT_EQ(WaitForWindowMessage(0), WaitResult::kTimeout);
  EXPECT_EQ(WaitForWindowMessage(20), WaitResult::kTimeout);

  PostWindowMessage(b.handle(), kMsgUser, 0, 0);
  EXPECT_EQ(WaitForWindowMessage(0), WaitResult::kMessage);
  EXPECT_EQ(WaitForWindowMessage(0, b.handle()), WaitResult::kMessage);
  // A message for another window does not end a filtered wait.
  EXPECT_EQ(WaitForWindowMessage(20, a.handle()), WaitResult::kTimeout);
  WindowMessage msg;
  // The message posted to b is still there after three waits.
  EXPECT_TRUE(PeekWindowMessage(msg, b.handle())) << "the wait took the message";
}

// The poster spins until the flag is set just before the wait, so its post lands shortly before or
// during the wait. Either way kMessage is expected; 30000 ms only bounds a hang.
TEST(MsgWinRetrieval, WaitWakesWhenAnotherThreadPosts) {
  MessageWindow a(nullptr);
  std::atomic<bool> waiting{false};
  std::thread poster([&] {
    while (!waiting.load()) std::this_thread::yield();
    PostWindowMessage(a.handle(), kMsgUser, 0, 0);
  });
  waiting.store(true);
  EXPECT_EQ(WaitForWindowMessage(30000, a.handle()), WaitResult::kMessage);
  poster.join();
}

}  // namespace
}  // namespace ostrel::platform
