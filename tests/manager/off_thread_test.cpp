// A test send's network part runs on its own thread while the main thread
// keeps serving: timers, events posted from other threads and the message
// windows of the main thread (the pool's reports, the SMPP relay) all come
// through during the wait, and the wait ends only with the work.
#include "manager/network/off_thread.h"

#include <QMetaObject>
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
  std::atomic<bool> timer_fired{false}, posted_served{false}, window_served{false};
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

  RunOffMainThread([&] {
    work_ran_elsewhere = std::this_thread::get_id() != main_thread;
    // As the relay's threads and the pool do: hand work to the main thread.
    QMetaObject::invokeMethod(
        &context, [&] { posted_served = true; }, Qt::QueuedConnection);
    platform::PostWindowMessage(window, platform::kMsgUser + 7, 0, 0);
    // Each arrives only if the main thread serves while it waits here.
    work_saw_all = WaitFor(timer_fired) && WaitFor(posted_served) && WaitFor(window_served);
  });

  EXPECT_TRUE(work_ran_elsewhere);
  EXPECT_TRUE(work_saw_all);
  platform::DestroyMessageWindow(window);
}

TEST(RunOffMainThread, WhatTheWorkRaisesIsRaisedOnTheMainThread) {
  EXPECT_THROW(RunOffMainThread([] { throw std::runtime_error("refused"); }), std::runtime_error);
  int after = 0;
  RunOffMainThread([&] { after = 1; });
  EXPECT_EQ(after, 1);
}

// Last in this program: the application's quit stays in force afterwards.
TEST(RunOffMainThread, ApplicationQuitDuringTheWaitStillWaitsForTheWork) {
  std::atomic<bool> quit_done{false};
  QObject context;
  bool finished = false;
  RunOffMainThread([&] {
    QMetaObject::invokeMethod(
        &context,
        [&] {
          QCoreApplication::quit();
          quit_done = true;
        },
        Qt::QueuedConnection);
    WaitFor(quit_done);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  EXPECT_TRUE(quit_done.load());
  EXPECT_TRUE(finished);
  // A later wait still serves until its work is done.
  std::atomic<bool> served{false};
  bool saw = false;
  RunOffMainThread([&] {
    QMetaObject::invokeMethod(
        &context, [&] { served = true; }, Qt::QueuedConnection);
    saw = WaitFor(served);
  });
  EXPECT_TRUE(saw);
}

}  // namespace
}  // namespace ostrel::manager
