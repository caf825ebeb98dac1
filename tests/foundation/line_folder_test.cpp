/*
 * Tests LineFolder, which lets a burst of lines per key through in each interval and counts the
 * rest. The lines let through are signalled by Admit returning true. The count for an interval
 * that has ended comes back exactly once: through Admit's out vector, through Flush (ended
 * intervals only) or through FlushAll (every open interval). Further tests check that the split
 * holds under threads and that FoldedSummary words the count and the interval.
 */
#include "foundation/line_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::foundation {
namespace {

class LineFolderTest : public ::testing::Test {
 protected:
  std::int64_t now_ = 5000;
  // Burst of 2 per key, 1000 ms interval, clock read from now_ so each test steps time by hand.
  LineFolder folder_{2, 1000, [this] { return now_; }};
};

TEST_F(LineFolderTest, LetsABurstThroughPerKeyAndCountsTheRest) {
  EXPECT_TRUE(folder_.Admit("a"));
  EXPECT_TRUE(folder_.Admit("a"));
  EXPECT_TRUE(folder_.Admit("b"));  // keys are folded apart
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(folder_.Admit("a"));
  EXPECT_TRUE(folder_.Flush().empty());  // the interval has not ended

  now_ += 1000;
  std::vector<LineFolder::Folded> ended;
  // At 6000 the interval begun at 5000 has ended. This "a" passes, and its 10 refused lines are
  // reported here, so Flush has none left.
  EXPECT_TRUE(folder_.Admit("a", &ended));  // a new interval lets lines through again
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].key, "a");
  EXPECT_EQ(ended[0].count, 10u);
  EXPECT_TRUE(folder_.Flush().empty());  // each count comes back once
}

// Five lines give 2 passed and 3 counted. At 5999 the interval is still open, and at 6000 it has
// ended.
TEST_F(LineFolderTest, FlushReportsTheTailOfAStormThatStopped) {
  for (int i = 0; i < 5; ++i) folder_.Admit("x");
  now_ += 999;
  EXPECT_TRUE(folder_.Flush().empty());
  now_ += 1;
  const auto ended = folder_.Flush();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].count, 3u);
}

TEST_F(LineFolderTest, FlushAllHandsBackOpenIntervalsAtTheEnd) {
  for (int i = 0; i < 4; ++i) folder_.Admit("x");
  for (int i = 0; i < 3; ++i) folder_.Admit("y");
  std::uint64_t total = 0;
  // x passes 2 of 4 and y passes 2 of 3, so 2 + 1 = 3 are counted, and a second FlushAll has
  // nothing left.
  for (const auto& f : folder_.FlushAll()) total += f.count;
  EXPECT_EQ(total, 3u);
  EXPECT_TRUE(folder_.FlushAll().empty());
}

TEST(LineFolderThreads, EveryLineIsEitherPassedOrCounted) {
  // The 60000 ms interval on the real clock keeps the whole run in one interval, so exactly 3 of
  // the 40000 lines pass.
  LineFolder folder(3, 60000);
  std::atomic<std::uint64_t> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        if (folder.Admit("k")) passed.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::uint64_t folded = 0;
  for (const auto& f : folder.FlushAll()) folded += f.count;
  EXPECT_EQ(passed.load(), 3u);
  EXPECT_EQ(passed.load() + folded, 40000u);
}

TEST(FoldedSummaryText, NamesTheCountAndTheInterval) {
  // An interval of 1000 ms is worded as "second", while other lengths are given in ms.
  EXPECT_EQ(FoldedSummary("Alarm refused.", 41, 1000),
            "Alarm refused. and 41 more like it in the last second.");
  EXPECT_EQ(FoldedSummary("x", 2, 250), "x and 2 more like it in the last 250 ms.");
}

}  // namespace
}  // namespace ostrel::foundation
