// The main-thread inbox: batched hand-over, order per thread, bounded.
#include "manager/collector/inbox.h"

#include <thread>

#include "tests/manager/manager_support.h"

namespace ostrel::test {
namespace {

using manager::AlarmRow;
using manager::BoxKind;
using manager::InboxBatch;
using manager::MainThreadInbox;

// The first field carries the thread number and the second the row index, which the order check
// reads back as Time and Source.
service::IntakeRow Row(int thread, int i) {
  return {std::to_string(thread), std::to_string(i), "", "", ""};
}

TEST(MainThreadInbox, ThreadsNeverWaitAndTheLoopGetsBatchesInEachThreadsOrder) {
  std::vector<service::IntakeRow> got;
  std::vector<AlarmRow> alarms;
  // The handler gets the batch by reference, so it copies rows and alarms out before the batch
  // goes away.
  MainThreadInbox inbox([&](InboxBatch& b) {
    got.insert(got.end(), b.Rows.begin(), b.Rows.end());
    alarms.insert(alarms.end(), b.Alarms.begin(), b.Alarms.end());
  });
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        inbox.PostRow(Row(t, i));
        // Every hundredth row also posts one alarm: i = 0, 100, …, 4900 gives 50 per thread, 200
        // in all, which is what the alarm count checks.
        if (i % 100 == 0) inbox.PostAlarms({AlarmRow{t * kEach + i, "", "", "", ""}});
      }
    });
  }
  // Posting finishes while the main thread serves nothing.
  for (auto& t : threads) t.join();
  // Nothing arrives before the main loop is served, so the posting threads never ran the handler
  // themselves.
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(ServeUntil([&] { return got.size() == kThreads * kEach; }));
  EXPECT_EQ(alarms.size(), static_cast<std::size_t>(kThreads * kEach / 100));
  // next[t] holds the index expected next from thread t, so threads may interleave but each
  // thread's rows must come in the order it posted them.
  std::vector<int> next(kThreads, 0);
  for (const auto& r : got) {
    const int t = std::stoi(r.Time);
    EXPECT_EQ(std::stoi(r.Source), next[static_cast<std::size_t>(t)]++) << "thread " << t;
  }
  EXPECT_LE(inbox.Batches(), 2u);  // one queued call per loop turn, not one per row
}

TEST(MainThreadInbox, AFloodKeepsOnlyTheNewestRowsAndCountsTheRest) {
  std::vector<InboxBatch> batches;
  // The second argument caps the rows held back for one hand-over at 100.
  MainThreadInbox inbox([&](InboxBatch& b) { batches.push_back(std::move(b)); }, 100);
  for (int i = 0; i < 1000; ++i) inbox.PostRow(Row(0, i));
  inbox.DrainNow();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].Rows.size(), 100u);
  // Of 1000 rows the oldest 900 are dropped, so 900 to 999 remain and DroppedRows counts the 900.
  EXPECT_EQ(batches[0].Rows.front().Source, "900");
  EXPECT_EQ(batches[0].Rows.back().Source, "999");
  EXPECT_EQ(batches[0].DroppedRows, 900u);
  // The queued call finds nothing more to hand over.
  ServeFor(20);
  EXPECT_EQ(batches.size(), 1u);
}

TEST(MainThreadInbox, IdenticalBoxesOfOneBatchCollapse) {
  std::vector<manager::BoxRequest> boxes;
  MainThreadInbox inbox([&](InboxBatch& b) { boxes = b.Boxes; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        inbox.PostBox(BoxKind::kError, "ERR00402 : Creating thread error.");
    });
  }
  for (auto& t : threads) t.join();
  // The same text with another kind is a box of its own, so 800 identical error posts give one box
  // and this warning the second.
  inbox.PostBox(BoxKind::kWarning, "ERR00402 : Creating thread error.");
  for (int i = 0; i < 100; ++i) inbox.PostBox(BoxKind::kError, "text " + std::to_string(i));
  inbox.DrainNow();
  ASSERT_EQ(boxes.size(), 16u);  // a storm of different texts is cut as well
  EXPECT_EQ(boxes[0].Kind, BoxKind::kError);
  EXPECT_EQ(boxes[1].Kind, BoxKind::kWarning);
  EXPECT_EQ(boxes[2].Text, "text 0");
}

}  // namespace
}  // namespace ostrel::test
