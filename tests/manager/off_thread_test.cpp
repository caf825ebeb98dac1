// A test send's network part runs on its own thread while the main thread
// keeps serving: its timers, the calls the work hands over and the message
// windows of the main thread (the pool's reports, the SMPP relay) all come
// through during the wait, and the wait ends only with the work.
#include "manager/network/off_thread.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "manager/collector/message_pump.h"
#include "platform/msgwin/msgwin.h"
#include "tests/manager/manager_support.h"

namespace ostrel::manager {
namespace {

// Waits (bounded) until flag holds; the work's side of a hand-shake.
bool WaitFor(const std::atomic<bool>& flag) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(RunOffMainThread, MainThreadKeepsServingUntilTheWorkEnds) {
  MessagePump pump([](const std::exception& e) { ADD_FAILURE() << e.what(); });
  std::atomic<bool> timer_fired{false}, call_served{false}, window_served{false};
  const platform::WindowHandle window =
      platform::CreateMessageWindow([&](platform::WindowMessage& m) -> std::intptr_t {
        if (m.message == platform::kMsgUser + 7) window_served = true;
        return 0;
      });
  QObject context;
  QTimer::singleShot(10, &context, [&] { timer_fired = true; });
  const std::thread::id main_thread = std::this_thread::get_id();
  bool work_saw_all = false;
  bool work_ran_elsewhere = false;
  bool call_ran_on_main = false;

  RunOffMainThread([&] {
    work_ran_elsewhere = std::this_thread::get_id() != main_thread;
    PostToWaitingThread([&] {
      call_ran_on_main = std::this_thread::get_id() == main_thread;
      call_served = true;
    });
    // As the relay's threads and the pool do: hand work to the main thread's window.
    platform::PostWindowMessage(window, platform::kMsgUser + 7, 0, 0);
    // Each arrives only if the main thread serves while it waits here.
    work_saw_all = WaitFor(timer_fired) && WaitFor(call_served) && WaitFor(window_served);
  });

  EXPECT_TRUE(work_ran_elsewhere);
  EXPECT_TRUE(work_saw_all);
  EXPECT_TRUE(call_ran_on_main);
  platform::DestroyMessageWindow(window);
}

TEST(RunOffMainThread, HandedOverCallsRunInOrderBeforeTheWaitEnds) {
  std::vector<int> order;
  RunOffMainThread([&] {
    for (int i = 0; i < 50; ++i) PostToWaitingThread([&order, i] { order.push_back(i); });
  });
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_THROW(PostToWaitingThread([] {}), std::logic_error);
}

TEST(RunOffMainThread, WhatTheWorkRaisesIsRaisedOnTheMainThread) {
  EXPECT_THROW(RunOffMainThread([] { throw std::runtime_error("refused"); }), std::runtime_error);
  int after = 0;
  RunOffMainThread([&] { after = 1; });
  EXPECT_EQ(after, 1);
}

// Last in this program: the application's exit stays in force afterwards.
TEST(RunOffMainThread, ApplicationExitDuringTheWaitStillWaitsForTheWork) {
  std::atomic<bool> exit_done{false};
  bool finished = false;
  RunOffMainThread([&] {
    PostToWaitingThread([&] {
      QCoreApplication::exit(0);
      exit_done = true;
    });
    WaitFor(exit_done);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  EXPECT_TRUE(exit_done.load());
  EXPECT_TRUE(finished);
  // A later wait still serves until its work is done.
  std::atomic<bool> served{false};
  bool saw = false;
  RunOffMainThread([&] {
    PostToWaitingThread([&] { served = true; });
    saw = WaitFor(served);
  });
  EXPECT_TRUE(saw);
}

}  // namespace
}  // namespace ostrel::manager
