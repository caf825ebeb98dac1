/*
 * Exercises TZoObjectHandles, a table that maps nonzero 32-bit handles to object pointers: Add
 * returns a handle, Find<T> resolves it only under the type it was added as, and Remove
 * invalidates it. The bits under kMaxObjects - 1 pick a slot and the rest act as a generation. A
 * reused slot therefore gives a new handle, and the old one stays stale. The last test runs Add,
 * Find and Remove from eight threads at once.
 */
#include "concurrency/zo_object_handles.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace ostrel::concurrency {
namespace {

// Two distinct types of the same layout, so a wrong-type Find can only fail through the type
// recorded at Add.
struct Item {
  int value = 0;
};
struct Other {
  int value = 0;
};

TEST(ObjectHandles, FindsWhatWasAddedUnderItsType) {
  TZoObjectHandles table;
  Item item{7};
  const std::uint32_t h = table.Add(&item);
  EXPECT_NE(0u, h);
  EXPECT_EQ(&item, table.Find<Item>(h));
  EXPECT_EQ(nullptr, table.Find<Other>(h));  // another type never resolves
  EXPECT_EQ(nullptr, table.Find<Item>(0));
  EXPECT_EQ(nullptr, table.Find<Item>(h + 1));  // unknown slot
}

TEST(ObjectHandles, RemovedHandleStaysStaleWhenTheSlotIsReused) {
  TZoObjectHandles table;
  Item first, second;
  const std::uint32_t h1 = table.Add(&first);
  EXPECT_TRUE(table.Remove(h1));
  EXPECT_FALSE(table.Remove(h1));
  EXPECT_EQ(nullptr, table.Find<Item>(h1));
  // Fill until the freed slot comes round again: the old handle must not reach the new object.
  std::vector<std::uint32_t> handles;
  std::uint32_t reused = 0;
  for (int i = 0; i < 4 && reused == 0; ++i) {
    const std::uint32_t h = table.Add(&second);
    // The mask keeps only the slot bits, so a match means the same slot under a new generation.
    if ((h & (TZoObjectHandles::kMaxObjects - 1)) == (h1 & (TZoObjectHandles::kMaxObjects - 1)))
      reused = h;
    handles.push_back(h);
  }
  ASSERT_NE(0u, reused);
  EXPECT_NE(h1, reused);
  EXPECT_EQ(nullptr, table.Find<Item>(h1));
  EXPECT_EQ(&second, table.Find<Item>(reused));
}

TEST(ObjectHandles, GenerationWrapsWithoutProducingZero) {
  TZoObjectHandles table;
  Item item;
  std::set<std::uint32_t> seen;
  // Each round frees the one slot it took, so all 5000 handles share a slot; only 4095 distinct
  // values appear, and none is 0.
  for (int i = 0; i < 5000; ++i) {
    const std::uint32_t h = table.Add(&item);
    ASSERT_NE(0u, h);
    seen.insert(h);
    ASSERT_TRUE(table.Remove(h));
  }
  EXPECT_EQ(4095u, seen.size());  // every generation 1..4095 of the one slot
  EXPECT_EQ(0u, table.Count());
}

TEST(ObjectHandles, ConcurrentAddFindRemove) {
  TZoObjectHandles table;
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread checks that its handle resolves to its own local Item before removing it; any
    // mismatch counts as a failure.
    threads.emplace_back([&, t] {
      Item item{t};
      for (int i = 0; i < kRounds; ++i) {
        const std::uint32_t h = table.Add(&item);
        Item* found = table.Find<Item>(h);
        if (found != &item || !table.Remove(h)) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(0, f);
  EXPECT_EQ(0u, table.Count());
}

}  // namespace
}  // namespace ostrel::concurrency
