/*
 * Tests Notify and the sink set by SetNoticeSink. A kind counts as open from a shown notice until
 * the sink calls that notice's close callback. Notify returns false for its kind while a box is
 * open and true when a notice is shown. The default sink writes "Caption: text" lines to stderr
 * and never holds a kind open. A sink that throws counts as not shown and leaves its kind free.
 * TearDown puts the default sink back for the next test.
 */
#include "platform/notify/notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::platform {
namespace {

// Keeps every box open until the test closes it.
class HoldingSink : public NoticeSink {
 public:
  // Records the text and keeps the close callback; calling it later frees this notice's kind.
  void Present(NoticeKind kind, const std::string& text, std::function<void()> closed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back(text);
    open_.push_back(std::move(closed));
  }
  std::vector<std::string> Shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  // The callbacks are swapped out under the lock and run after it is released, so none runs while
  // mutex_ is held.
  void CloseAll() {
    std::vector<std::function<void()>> open;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open.swap(open_);
    }
    for (auto& close : open) close();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> shown_;
  std::vector<std::function<void()>> open_;
};

class ThrowingSink : public NoticeSink {
 public:
  void Present(NoticeKind, const std::string&, std::function<void()>) override {
    throw std::runtime_error("no display");
  }
};

class NotifierTest : public ::testing::Test {
 protected:
  void TearDown() override { SetNoticeSink(nullptr); }
};

TEST_F(NotifierTest, DefaultSinkPrintsAndNeverBlocks) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Notify(NoticeKind::kWarning, "ERR00203 : System init file not found. : x"));
  EXPECT_TRUE(Notify(NoticeKind::kWarning, "second"));
  EXPECT_TRUE(Notify(NoticeKind::kError, "third"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: ERR00203 : System init file not found. : x\nWarning: second\nError: third\n");
}

// w2 and e2 are refused while w1 and e1 are open, and closing all lets w3 through.
TEST_F(NotifierTest, OneOpenBoxPerKind) {
  auto sink = std::make_shared<HoldingSink>();
  SetNoticeSink(sink);
  EXPECT_TRUE(Notify(NoticeKind::kWarning, "w1"));
  EXPECT_FALSE(Notify(NoticeKind::kWarning, "w2"));
  EXPECT_TRUE(Notify(NoticeKind::kError, "e1"));
  EXPECT_TRUE(Notify(NoticeKind::kInformation, "i1"));
  EXPECT_FALSE(Notify(NoticeKind::kError, "e2"));
  sink->CloseAll();
  EXPECT_TRUE(Notify(NoticeKind::kWarning, "w3"));
  sink->CloseAll();
  EXPECT_EQ(sink->Shown(), (std::vector<std::string>{"w1", "e1", "i1", "w3"}));
}

TEST_F(NotifierTest, AFailingSinkDoesNotBlockItsKind) {
  SetNoticeSink(std::make_shared<ThrowingSink>());
  // The throw makes Notify return false, and the Error kind is not left open, so "b" is shown by
  // the next sink.
  EXPECT_FALSE(Notify(NoticeKind::kError, "a"));
  auto sink = std::make_shared<HoldingSink>();
  SetNoticeSink(sink);
  EXPECT_TRUE(Notify(NoticeKind::kError, "b"));
  sink->CloseAll();
}

TEST_F(NotifierTest, ConcurrentReportsShowOneBox) {
  auto sink = std::make_shared<HoldingSink>();
  SetNoticeSink(sink);
  std::atomic<int> shown{0};
  std::vector<std::thread> threads;
  // 8 threads make 1600 calls in all, and exactly one of them may succeed because no box is closed
  // meanwhile.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (Notify(NoticeKind::kWarning, "w")) ++shown;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shown.load(), 1);
  EXPECT_EQ(sink->Shown().size(), 1u);
  sink->CloseAll();
}

TEST(NoticeCaption, NamesTheKinds) {
  EXPECT_EQ(NoticeCaption(NoticeKind::kError), "Error");
  EXPECT_EQ(NoticeCaption(NoticeKind::kWarning), "Warning");
  EXPECT_EQ(NoticeCaption(NoticeKind::kInformation), "Information");
}

}  // namespace
}  // namespace ostrel::platform
