// Interval timers delivered as messages.
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/msgwin/msgwin.h"
#include "tests/msgwin/msgwin_test_support.h"

namespace ostrel::platform {
namespace {

using testing::PumpUntil;

int CountTimerMessages(WindowHandle window) {
  int count = 0;
  WindowMessage msg;
  while (PeekWindowMessage(msg, window)) {
    if (msg.message == kMsgTimer) ++count;
  }
  return count;
}

TEST(MsgWinTimers, EachTimerFiresRepeatedlyWithItsId) {
  std::map<std::uintptr_t, int> fired;
  bool foreign = false;
  WindowHandle self = kNoWindow;
  MessageWindow w([&](WindowMessage& msg) -> std::intptr_t {
    if (msg.message != kMsgTimer || msg.window != self) foreign = true;
    ++fired[msg.wparam];
    return 0;
  });
  self = w.handle();
  ASSERT_TRUE(SetWindowTimer(w.handle(), 7, 10));
  ASSERT_TRUE(SetWindowTimer(w.handle(), 8, 15));
  ASSERT_TRUE(PumpUntil([&] { return fired[7] >= 3 && fired[8] >= 3; }, w.handle()));
  EXPECT_FALSE(foreign);
  EXPECT_EQ(fired.size(), 2u);
  EXPECT_TRUE(KillWindowTimer(w.handle(), 7));
  EXPECT_TRUE(KillWindowTimer(w.handle(), 8));
}

TEST(MsgWinTimers, ExpiriesCoalesceWhileTheThreadDoesNotPump) {
  MessageWindow w(nullptr);
  // The count below takes the queued expiry, and a new one may be queued
  // meanwhile: an interval far longer than the count keeps that from
  // happening unless the thread is held up for a whole interval.
  ASSERT_TRUE(SetWindowTimer(w.handle(), 1, 200));
  // Many intervals pass; wait until the first expiry is queued, then some more.
  ASSERT_EQ(WaitForWindowMessage(30000, w.handle()), WaitResult::kMessage);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(CountTimerMessages(w.handle()), 1);
  ASSERT_TRUE(KillWindowTimer(w.handle(), 1));
}

TEST(MsgWinTimers, KillRemovesThePendingExpiryAndStopsTheTimer) {
  MessageWindow w(nullptr);
  ASSERT_TRUE(SetWindowTimer(w.handle(), 3, 10));
  ASSERT_EQ(WaitForWindowMessage(30000, w.handle()), WaitResult::kMessage);
  EXPECT_TRUE(KillWindowTimer(w.handle(), 3));
  EXPECT_FALSE(KillWindowTimer(w.handle(), 3));
  EXPECT_EQ(CountTimerMessages(w.handle()), 0);
  EXPECT_EQ(WaitForWindowMessage(100, w.handle()), WaitResult::kTimeout);
}

TEST(MsgWinTimers, ReArmingReplacesTheIntervalAndDropsAPendingExpiry) {
  MessageWindow w(nullptr);
  ASSERT_TRUE(SetWindowTimer(w.handle(), 1, 10));
  ASSERT_EQ(WaitForWindowMessage(30000, w.handle()), WaitResult::kMessage);
  ASSERT_TRUE(SetWindowTimer(w.handle(), 1, 3600000));
  EXPECT_EQ(WaitForWindowMessage(150, w.handle()), WaitResult::kTimeout);
  EXPECT_TRUE(KillWindowTimer(w.handle(), 1));
}

TEST(MsgWinTimers, TimersOfADestroyedWindowAreGone) {
  const WindowHandle doomed = CreateMessageWindow(nullptr);
  MessageWindow other(nullptr);
  ASSERT_TRUE(SetWindowTimer(doomed, 1, 10));
  ASSERT_TRUE(SetWindowTimer(other.handle(), 1, 10));
  ASSERT_EQ(WaitForWindowMessage(30000, doomed), WaitResult::kMessage);
  ASSERT_TRUE(DestroyMessageWindow(doomed));
  EXPECT_FALSE(KillWindowTimer(doomed, 1));
  EXPECT_FALSE(SetWindowTimer(doomed, 1, 10));
  // The other window's timer goes on; nothing of the destroyed one shows up.
  ASSERT_EQ(WaitForWindowMessage(30000, other.handle()), WaitResult::kMessage);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  WindowMessage msg;
  while (PeekWindowMessage(msg)) EXPECT_EQ(msg.window, other.handle());
}

TEST(MsgWinTimers, TimerOfAnotherThreadsWindowIsServedThere) {
  std::promise<WindowHandle> handle;
  std::thread::id served_on;
  std::thread owner([&] {
    MessageWindow w([&](WindowMessage& msg) -> std::intptr_t {
      if (msg.message == kMsgTimer) {
        served_on = std::this_thread::get_id();
        KillWindowTimer(msg.window, msg.wparam);
        PostQuitMessage(0);
      }
      return 0;
    });
    handle.set_value(w.handle());
    RunMessageLoop();
  });
  const std::thread::id owner_id = owner.get_id();
  // Armed from here, expires on the owner's queue.
  const WindowHandle target = handle.get_future().get();
  if (!SetWindowTimer(target, 5, 10)) {
    ADD_FAILURE() << "timer refused";
    PostWindowMessage(target, kMsgQuit, 0, 0);
  }
  owner.join();
  EXPECT_EQ(served_on, owner_id);
}

}  // namespace
}  // namespace ostrel::platform
