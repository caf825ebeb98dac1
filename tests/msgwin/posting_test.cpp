// Posting: order per sender, the owner thread alone dispatches, a thread that does not
// pump never runs its messages, and every payload that is not dispatched is freed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/msgwin/msgwin.h"
#include "tests/msgwin/msgwin_test_support.h"

extern char** environ;

namespace ostrel::platform {
namespace {

using testing::Counted;
using testing::PumpUntil;

TEST(MsgWinPosting, ManySendersArriveInOrderPerSenderOnlyOnOwnerThread) {
  constexpr int kSenders = 8;
  constexpr int kPerSender = 500;
  struct Seen {
    std::uintptr_t sender;
    std::intptr_t seq;
    std::thread::id thread;
  };
  std::vector<Seen> seen;
  MessageWindow window([&](WindowMessage& msg) -> std::intptr_t {
    if (msg.message == kMsgUser) {
      seen.push_back({msg.wparam, msg.lparam, std::this_thread::get_id()});
    }
    return 0;
  });

  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&window, s] {
      for (int i = 0; i < kPerSender; ++i) {
        // Never blocks: the owner is pumping meanwhile, or not yet.
        EXPECT_EQ(PostWindowMessage(window.handle(), kMsgUser, s, i), PostResult::kPosted);
      }
    });
  }
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == kSenders * kPerSender; }));
  for (auto& t : senders) t.join();

  std::vector<std::intptr_t> next(kSenders, 0);
  for (const Seen& s : seen) {
    ASSERT_EQ(s.thread, std::this_thread::get_id());
    ASSERT_LT(s.sender, static_cast<std::uintptr_t>(kSenders));
    ASSERT_EQ(s.seq, next[s.sender]) << "sender " << s.sender;
    ++next[s.sender];
  }
}

// A thread that owns a window but never pumps; it ends when told to, or its window is
// destroyed from outside.
class IdleOwner {
 public:
  explicit IdleOwner(std::atomic<int>& ran) {
    thread_ = std::thread([this, &ran] {
      MessageWindow window([&ran](WindowMessage&) -> std::intptr_t {
        ran.fetch_add(1);
        return 0;
      });
      handle_.set_value(window.handle());
      // The thread ends without retrieving anything; its window goes with it.
      release_.get_future().wait();
    });
    window_ = handle_.get_future().get();
  }
  ~IdleOwner() { Stop(); }

  WindowHandle window() const { return window_; }
  void Stop() {
    if (thread_.joinable()) {
      release_.set_value();
      thread_.join();
    }
  }

 private:
  std::promise<WindowHandle> handle_;
  std::promise<void> release_;
  std::thread thread_;
  WindowHandle window_ = kNoWindow;
};

enum class Ending { kDestroyWindowFromOtherThread, kOwnerThreadEnds };

class MsgWinNoPump : public ::testing::TestWithParam<Ending> {};

TEST_P(MsgWinNoPump, MessagesNeverRunAndPayloadsFreedWithWindowOrThread) {
  constexpr int kPosts = 50;
  std::atomic<int> ran{0};
  std::atomic<int> freed{0};
  IdleOwner owner(ran);
  for (int i = 0; i < kPosts; ++i) {
    ASSERT_EQ(PostWindowMessage(owner.window(), kMsgUser + 1, i, 0, Counted(freed)),
              PostResult::kPosted);
  }
  // Queued, owned by the queue, not run.
  EXPECT_EQ(freed.load(), 0);

  if (GetParam() == Ending::kDestroyWindowFromOtherThread) {
    EXPECT_TRUE(DestroyMessageWindow(owner.window()));
    EXPECT_EQ(freed.load(), kPosts);
    EXPECT_FALSE(DestroyMessageWindow(owner.window()));
    owner.Stop();
  } else {
    owner.Stop();
    EXPECT_EQ(freed.load(), kPosts);
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(IsMessageWindow(owner.window()));

  // Later posts fail cleanly and free what they carried.
  EXPECT_EQ(PostWindowMessage(owner.window(), kMsgUser, 0, 0, Counted(freed)),
            PostResult::kNoWindow);
  EXPECT_EQ(freed.load(), kPosts + 1);
  EXPECT_EQ(ran.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, MsgWinNoPump,
                         ::testing::Values(Ending::kDestroyWindowFromOtherThread,
                                           Ending::kOwnerThreadEnds),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return info.param == Ending::kOwnerThreadEnds ? "OwnerThreadEnds"
                                                                         : "WindowDestroyed";
                         });

// Posters race the end of the window (destroyed from outside, or its thread ending
// while it pumps): every payload is freed exactly once, whether it was dispatched,
// dropped with the window or refused, and nothing runs after the end.
TEST_P(MsgWinNoPump, PostsRacingTheEndFreeEveryPayloadOnce) {
  constexpr int kPosters = 4;
  constexpr int kPerPoster = 400;
  std::atomic<int> freed{0};
  std::atomic<int> dispatched{0};
  std::atomic<int> refused{0};
  std::atomic<bool> ended{false};
  std::atomic<bool> ran_after_end{false};
  std::promise<WindowHandle> handle;
  std::promise<void> stop;
  std::thread owner([&] {
    MessageWindow w([&](WindowMessage&) -> std::intptr_t {
      if (ended.load()) ran_after_end.store(true);
      dispatched.fetch_add(1);
      return 0;
    });
    handle.set_value(w.handle());
    auto stopped = stop.get_future();
    while (stopped.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      PumpPendingMessages();
      WaitForWindowMessage(5);
    }
    if (GetParam() == Ending::kOwnerThreadEnds) ended.store(true);
  });
  const WindowHandle target = handle.get_future().get();
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      for (int i = 0; i < kPerPoster; ++i) {
        if (PostWindowMessage(target, kMsgUser, i, 0, Counted(freed)) != PostResult::kPosted) {
          refused.fetch_add(1);
        }
      }
    });
  }
  std::this_thread::yield();
  if (GetParam() == Ending::kDestroyWindowFromOtherThread) {
    DestroyMessageWindow(target);
    ended.store(true);
  }
  stop.set_value();
  owner.join();
  for (auto& t : posters) t.join();

  EXPECT_EQ(freed.load(), kPosters * kPerPoster);
  EXPECT_LE(dispatched.load() + refused.load(), kPosters * kPerPoster);
  EXPECT_FALSE(IsMessageWindow(target));
  EXPECT_FALSE(ran_after_end.load());
}

TEST(MsgWinPosting, RefusedTargetsFreeThePayload) {
  std::atomic<int> freed{0};
  const WindowHandle gone = CreateMessageWindow(nullptr);
  ASSERT_TRUE(DestroyMessageWindow(gone));
  const WindowHandle mine = CreateMessageWindow(nullptr);
  // The same serial under another process id names no window of this process.
  const WindowHandle foreign =
      (mine & 0xFFFFFFFFull) |
      (static_cast<WindowHandle>(static_cast<std::uint32_t>(getpid()) + 1) << 32);
  const struct {
    const char* name;
    WindowHandle target;
  } cases[] = {{"none", kNoWindow}, {"destroyed", gone}, {"other process", foreign}};
  int expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(PostWindowMessage(c.target, kMsgUser, 1, 2, Counted(freed)), PostResult::kNoWindow)
        << c.name;
    EXPECT_EQ(freed.load(), ++expected) << c.name;
  }
  WindowMessage msg;
  EXPECT_FALSE(PeekWindowMessage(msg)) << "a refused post left something in the queue";
  DestroyMessageWindow(mine);
}

TEST(MsgWinPosting, FullQueueRefusesUntilDrained) {
  std::atomic<int> freed{0};
  MessageWindow window(nullptr);
  for (std::size_t i = 0; i < kMaxPostedMessages; ++i) {
    ASSERT_EQ(PostWindowMessage(window.handle(), kMsgUser, i, 0), PostResult::kPosted) << i;
  }
  EXPECT_EQ(PostWindowMessage(window.handle(), kMsgUser, 0, 0, Counted(freed)),
            PostResult::kQueueFull);
  EXPECT_EQ(freed.load(), 1);
  // The thread's own quit still gets in, behind everything else.
  PostQuitMessage(3);

  WindowMessage msg;
  ASSERT_TRUE(PeekWindowMessage(msg));
  EXPECT_EQ(msg.wparam, 0u);
  // The quit took a place too; one more retrieval makes room.
  EXPECT_EQ(PostWindowMessage(window.handle(), kMsgUser, 0, 0), PostResult::kQueueFull);
  ASSERT_TRUE(PeekWindowMessage(msg));
  EXPECT_EQ(msg.wparam, 1u);
  EXPECT_EQ(PostWindowMessage(window.handle(), kMsgUser, 42, 0), PostResult::kPosted);

  std::size_t count = 0;
  WindowMessage last;
  while (PeekWindowMessage(msg)) {
    ++count;
    last = std::move(msg);
  }
  EXPECT_EQ(count, kMaxPostedMessages);  // the rest, the quit and the late post
  EXPECT_EQ(last.message, kMsgUser);
  EXPECT_EQ(last.wparam, 42u);
}

TEST(MsgWinPosting, ProcedureMayKeepPayloadOrDestroyItsWindow) {
  std::atomic<int> freed{0};
  PayloadPtr kept;
  int calls = 0;
  WindowHandle self = kNoWindow;
  self = CreateMessageWindow([&](WindowMessage& msg) -> std::intptr_t {
    ++calls;
    if (msg.wparam == 1) kept = std::move(msg.payload);
    if (msg.wparam == 2) DestroyMessageWindow(self);
    return 7;
  });
  for (std::uintptr_t w : {1u, 2u, 3u}) {
    ASSERT_EQ(PostWindowMessage(self, kMsgUser, w, 0, Counted(freed)), PostResult::kPosted);
  }
  WindowMessage msg;
  ASSERT_TRUE(PeekWindowMessage(msg));
  std::intptr_t result = 0;
  EXPECT_TRUE(DispatchWindowMessage(msg, &result));
  EXPECT_EQ(result, 7);
  msg = WindowMessage{};
  EXPECT_EQ(freed.load(), 0) << "the procedure kept the first payload";

  ASSERT_TRUE(PeekWindowMessage(msg));
  EXPECT_TRUE(DispatchWindowMessage(msg));
  msg = WindowMessage{};
  // Its own payload, and the third message dropped with the window.
  EXPECT_EQ(freed.load(), 2);
  EXPECT_FALSE(PeekWindowMessage(msg));
  EXPECT_EQ(calls, 2);
  kept.reset();
  EXPECT_EQ(freed.load(), 3);
}

// Destroying from another thread waits for a call of the procedure in progress, so
// whatever the procedure uses may be freed right after.
TEST(MsgWinPosting, DestroyFromAnotherThreadWaitsForTheRunningProcedure) {
  std::promise<void> entered;
  std::atomic<bool> destroy_started{false};
  std::atomic<bool> proc_done{false};
  std::promise<WindowHandle> handle;
  std::thread owner([&] {
    const WindowHandle w = CreateMessageWindow([&](WindowMessage&) -> std::intptr_t {
      entered.set_value();
      while (!destroy_started.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      proc_done.store(true);
      return 0;
    });
    handle.set_value(w);
    WindowMessage msg;
    if (GetWindowMessage(msg, w) == 1) DispatchWindowMessage(msg);
    // Destroyed meanwhile: nothing further is retrieved for it.
    EXPECT_EQ(GetWindowMessage(msg, w), -1);
  });
  const WindowHandle w = handle.get_future().get();
  ASSERT_EQ(PostWindowMessage(w, kMsgUser, 0, 0), PostResult::kPosted);
  entered.get_future().wait();
  destroy_started.store(true);
  EXPECT_TRUE(DestroyMessageWindow(w));
  EXPECT_TRUE(proc_done.load()) << "destroy returned while the procedure still ran";
  owner.join();
}

TEST(MsgWinPosting, DispatchOnAnotherThreadIsRefused) {
  std::atomic<int> ran{0};
  MessageWindow window([&](WindowMessage&) -> std::intptr_t {
    ran.fetch_add(1);
    return 0;
  });
  ASSERT_EQ(PostWindowMessage(window.handle(), kMsgUser, 0, 0), PostResult::kPosted);
  WindowMessage msg;
  ASSERT_TRUE(PeekWindowMessage(msg));
  bool dispatched = true;
  bool owner_seen = true;
  std::thread([&] {
    dispatched = DispatchWindowMessage(msg);
    owner_seen = IsWindowOfCurrentThread(window.handle());
  }).join();
  EXPECT_FALSE(dispatched);
  EXPECT_FALSE(owner_seen);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(IsWindowOfCurrentThread(window.handle()));
  EXPECT_TRUE(DispatchWindowMessage(msg));
  EXPECT_EQ(ran.load(), 1);
}

// Handles carry the process id, so two processes never hand out the same handle. The
// helper below runs as a test of its own too; under the parent it reports its handle.
TEST(MsgWinHandles, CarryTheProcessIdAndDiffer) {
  MessageWindow a(nullptr);
  MessageWindow b(nullptr);
  EXPECT_NE(a.handle(), b.handle());
  EXPECT_EQ(a.handle() >> 32, static_cast<WindowHandle>(static_cast<std::uint32_t>(getpid())));
  if (const char* fd_text = std::getenv("OSTREL_MSGWIN_HANDLE_FD")) {
    const std::string text = std::to_string(a.handle()) + "\n";
    ASSERT_EQ(write(std::atoi(fd_text), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }
}

TEST(MsgWinHandles, AnotherProcessHandsOutOtherHandles) {
  MessageWindow mine(nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string fd_env = "OSTREL_MSGWIN_HANDLE_FD=" + std::to_string(fds[1]);
  std::vector<std::string> env_strings{fd_env};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "OSTREL_MSGWIN_HANDLE_FD=", 24) != 0) env_strings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=MsgWinHandles.CarryTheProcessIdAndDiffer";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  close(fds[1]);
  std::string text;
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(text.empty());
  const WindowHandle theirs = std::stoull(text);
  EXPECT_EQ(theirs >> 32, static_cast<WindowHandle>(static_cast<std::uint32_t>(child)));
  EXPECT_NE(theirs, mine.handle());
  EXPECT_FALSE(IsMessageWindow(theirs));
  EXPECT_EQ(PostWindowMessage(theirs, kMsgUser, 0, 0), PostResult::kNoWindow);
}

}  // namespace
}  // namespace ostrel::platform
