// The wake hook: how another event loop learns that its thread's queue has work.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/msgwin/msgwin.h"

namespace ostrel::platform {
namespace {

// The hook runs when the queue goes from empty to non-empty, and runs on the posting thread. Posts
// into a queue that already holds messages do not call it.
TEST(MsgWinWakeHook, CalledWhenTheQueueStopsBeingEmpty) {
  MessageWindow w(nullptr);
  std::atomic<int> calls{0};
  std::atomic<bool> on_poster{false};
  std::thread::id poster_id;
  // The queue is empty when the hook is set, so it is not called yet.
  SetMessageWakeHook([&] {
    calls.fetch_add(1);
    on_poster.store(std::this_thread::get_id() == poster_id);
  });
  EXPECT_EQ(calls.load(), 0) << "nothing was waiting";

  poster_id = std::this_thread::get_id();
  PostWindowMessage(w.handle(), kMsgUser, 0, 0);
  EXPECT_EQ(calls.load(), 1);
  PostWindowMessage(w.handle(), kMsgUser, 0, 0);
  EXPECT_EQ(calls.load(), 1) << "the queue was not empty";

  // Draining empties the queue, so the next post is a transition again.
  EXPECT_TRUE(PumpPendingMessages());
  // A post from another thread into this thread's queue calls the hook on that other thread.
  std::thread t([&] {
    poster_id = std::this_thread::get_id();
    PostWindowMessage(w.handle(), kMsgUser, 0, 0);
  });
  t.join();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(on_poster.load()) << "the hook runs on the thread that made the queue non-empty";

  // Set while messages wait: called at once.
  SetMessageWakeHook([&] { calls.fetch_add(10); });
  // Two messages are waiting when the new hook is set, so it runs at once: the count goes from 2
  // to 2+10=12.
  EXPECT_EQ(calls.load(), 12);

  // Cleared: never called again.
  SetMessageWakeHook({});
  // Emptying the queue first makes the next post a transition; the cleared hook must still not
  // run.
  EXPECT_TRUE(PumpPendingMessages());
  PostWindowMessage(w.handle(), kMsgUser, 0, 0);
  EXPECT_EQ(calls.load(), 12);
  EXPECT_TRUE(PumpPendingMessages());
}

// A timer expiry entering the empty queue calls the hook like a post does. The once flag keeps a
// second expiry from calling set_value twice, which would throw.
TEST(MsgWinWakeHook, TimerExpiryWakesToo) {
  MessageWindow w(nullptr);
  std::promise<void> woken;
  std::atomic<bool> once{false};
  SetMessageWakeHook([&] {
    if (!once.exchange(true)) woken.set_value();
  });
  ASSERT_TRUE(SetWindowTimer(w.handle(), 1, 10));
  EXPECT_EQ(woken.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  KillWindowTimer(w.handle(), 1);
  SetMessageWakeHook({});
}

// Another event loop (here poll() on an eventfd) serves the windows of its thread: the
// hook only writes the eventfd; the loop drains the queue when it becomes readable.
TEST(MsgWinWakeHook, ForeignLoopDrainsOnWake) {
  // 4 posters times 300 posts gives 1200 messages, all of which must be served on the loop thread.
  constexpr int kPosters = 4;
  constexpr int kPerPoster = 300;
  std::promise<WindowHandle> handle;
  int served = 0;
  bool all_on_loop_thread = true;
  bool watchdog_fired = false;
  std::thread loop([&] {
    // An eventfd in its default mode adds each write to a counter. A read returns the counter and
    // resets it to zero, so many hook calls collapse into one readable state.
    const int efd = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(efd, 0);
    SetMessageWakeHook([efd] {
      const std::uint64_t one = 1;
      (void)!write(efd, &one, sizeof one);
    });
    const auto me = std::this_thread::get_id();
    MessageWindow w([&](WindowMessage&) -> std::intptr_t {
      ++served;
      if (std::this_thread::get_id() != me) all_on_loop_thread = false;
      return 0;
    });
    handle.set_value(w.handle());
    while (served < kPosters * kPerPoster) {
      pollfd pfd{efd, POLLIN, 0};
      // 30000 ms acts as a watchdog. If a post made the queue non-empty without the hook writing,
      // poll would wait here with messages pending.
      if (poll(&pfd, 1, 30000) != 1) {
        watchdog_fired = true;
        break;
      }
      std::uint64_t count;
      (void)!read(efd, &count, sizeof count);
      PumpPendingMessages();
    }
    SetMessageWakeHook({});
    close(efd);
  });
  const WindowHandle target = handle.get_future().get();
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([target] {
      for (int i = 0; i < kPerPoster; ++i) PostWindowMessage(target, kMsgUser, i, 0);
    });
  }
  for (auto& t : posters) t.join();
  loop.join();
  EXPECT_FALSE(watchdog_fired) << "a wake-up was lost";
  EXPECT_EQ(served, kPosters * kPerPoster);
  EXPECT_TRUE(all_on_loop_thread);
}

// Zero timeout makes this a non-blocking check of POLLIN.
bool Readable(int fd, int timeout_ms) {
  pollfd pfd{fd, POLLIN, 0};
  return poll(&pfd, 1, timeout_ms) == 1 && (pfd.revents & POLLIN) != 0;
}

// MessageQueueFd returns the same descriptor on each call, and it polls readable only while at
// least one message is queued.
TEST(MsgWinQueueFd, ReadableExactlyWhileMessagesWait) {
  MessageWindow w(nullptr);
  const int fd = MessageQueueFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(MessageQueueFd(), fd);
  EXPECT_FALSE(Readable(fd, 0));

  std::thread([&] { PostWindowMessage(w.handle(), kMsgUser, 0, 0); }).join();
  EXPECT_TRUE(Readable(fd, 0));
  PostWindowMessage(w.handle(), kMsgUser, 0, 0);
  WindowMessage msg;
  ASSERT_TRUE(PeekWindowMessage(msg));
  // The fd is not reset per message: it stays readable until the last message is taken.
  EXPECT_TRUE(Readable(fd, 0)) << "one message is still queued";
  ASSERT_TRUE(PeekWindowMessage(msg));
  EXPECT_FALSE(Readable(fd, 0));

  // A timer expiry makes it readable; killing the timer takes the expiry back.
  ASSERT_TRUE(SetWindowTimer(w.handle(), 1, 10));
  EXPECT_TRUE(Readable(fd, 30000));
  // Killing the timer takes its pending expiry back out of the queue, so the fd stops being
  // readable.
  ASSERT_TRUE(KillWindowTimer(w.handle(), 1));
  EXPECT_FALSE(Readable(fd, 0));

  // Messages dropped with a destroyed window no longer count.
  const WindowHandle doomed = CreateMessageWindow(nullptr);
  PostWindowMessage(doomed, kMsgUser, 0, 0);
  EXPECT_TRUE(Readable(fd, 0));
  // Destroying a window drops its queued message, so the fd is no longer readable.
  DestroyMessageWindow(doomed);
  EXPECT_FALSE(Readable(fd, 0));
}

}  // namespace
}  // namespace ostrel::platform
