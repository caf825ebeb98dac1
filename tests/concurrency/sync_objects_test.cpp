// Tokens, counters and the SWMR lock.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "concurrency/zo_counter.h"
#include "concurrency/zo_security.h"
#include "concurrency/zo_swmr.h"
#include "concurrency/zo_sync_error.h"
#include "concurrency/zo_token.h"
#include "platform/kernel/scoped_handle.h"
#include "test_names.h"

namespace ostrel::concurrency {
namespace {

using testing::OnOtherThread;
using testing::UniqueName;

// Returns the message of an exception of type E thrown by call, or a marker if none was thrown; an
// exception of any other type propagates and fails the test.
template <typename E, typename F>
std::string ThrownMessage(F&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

TEST(ZoTokenTest, NamesAreUniqueGuidsAfterThePrefix) {
  std::set<std::string> names;
  const std::string prefix = "Zo/ZoToken/04DC5A63-86AA-4439-8E9D-BC75C276968E/";
  for (int i = 0; i < 200; ++i) {
    const std::string name = TZoToken::NewTokenName();
    // Each name is the fixed prefix plus 36 characters: uppercase hex digits with dashes at
    // positions 8, 13, 18 and 23, and 200 calls must give 200 distinct names.
    ASSERT_EQ(name.size(), prefix.size() + 36) << name;
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    const std::string guid = name.substr(prefix.size());
    for (std::size_t k = 0; k < guid.size(); ++k) {
      const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
      const char c = guid[k];
      EXPECT_TRUE(dash ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) << guid;
    }
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 200u);
  EXPECT_EQ(TZoToken::NewTokenName("/p/").substr(0, 3), "/p/");
}

TEST(ZoTokenTest, PublishStatesAndExistingName) {
  TZoToken token("/tok/");
  // A token is published from construction, and publishing or unpublishing twice in a row throws.
  EXPECT_TRUE(token.IsPublished());
  EXPECT_EQ(ThrownMessage<EZoSync>([&] { token.Publish(); }), "Already published: " + token.Name());
  // Another object holding the name makes a second publish fail.
  token.Unpublish();
  EXPECT_EQ(ThrownMessage<EZoSync>([&] { token.Unpublish(); }), "Not published: " + token.Name());
  platform::ScopedHandle squatter(ZoCreateEvent(true, false, token.Name()));
  // An event already holding the name makes publishing fail with the platform's system error text.
  EXPECT_EQ(ThrownMessage<std::exception>([&] { token.Publish(); }),
            std::string("System Error. Code: 6.\nThe handle is invalid."))
      << "a name held by another kind";
  squatter.Reset();
  squatter.Reset(ZoCreateMutex(false, token.Name()));
  // A mutex under the name is reported as an existing token, and the failed publish leaves the
  // token unpublished.
  EXPECT_EQ(ThrownMessage<EZoSync>([&] { token.Publish(); }),
            "Token with this name already exists: " + token.Name());
  EXPECT_FALSE(token.IsPublished());
  squatter.Reset();
  token.Publish();
  EXPECT_TRUE(token.IsPublished());
}

TEST(ZoCounterTest, SharedValueAndIgnoredSecondInitialValue) {
  const std::string name = UniqueName("counter");
  TZoCounter a(name, 0);
  EXPECT_EQ(a.Value(), 0);
  a.Increment(1);
  // The second opener joins the existing counter, so its initial 500 is ignored and both objects
  // see every change.
  TZoCounter b(name, 500);
  EXPECT_EQ(b.Value(), 1);
  b.Decrement(3);
  EXPECT_EQ(a.Value(), -2);
  a.Increment(0);
  a.Decrement(0);
  EXPECT_EQ(a.Value(), -2);
}

TEST(ZoCounterTest, LimitsRaiseAndChangeNothing) {
  struct Case {
    std::int32_t initial;
    bool increment;
    std::int32_t delta;
    const char* message;  // null: succeeds
    std::int32_t after;
  };
  // Values stay between -1073741823 and 1073741824. A step past either end throws the message
  // prefix followed by the name and leaves the value unchanged; delta 0x7FFFFFFF from 0 leaves the
  // range in both directions.
  const Case cases[] = {
      {-1073741823, false, 1, "Counter underflow: ", -1073741823},
      {-1073741822, false, 1, nullptr, -1073741823},
      {1073741824, true, 1, "Counter overflow: ", 1073741824},
      {1073741823, true, 1, nullptr, 1073741824},
      {0, true, 0x7FFFFFFF, "Counter overflow: ", 0},  // would wrap in 32 bits
      {0, false, 0x7FFFFFFF, "Counter underflow: ", 0},
  };
  for (const Case& c : cases) {
    const std::string name = UniqueName("limits");
    TZoCounter counter(name, c.initial);
    auto change = [&] { c.increment ? counter.Increment(c.delta) : counter.Decrement(c.delta); };
    if (c.message) {
      EXPECT_EQ(ThrownMessage<std::runtime_error>(change), c.message + name) << c.initial;
    } else {
      change();
    }
    EXPECT_EQ(counter.Value(), c.after) << c.initial;
  }
}

TEST(ZoCounterTest, NegativeDeltaIsAnArgumentError) {
  TZoCounter counter(UniqueName("negative"), 5);
  // The method decides the direction, so a negative delta is refused and changes nothing.
  EXPECT_THROW(counter.Increment(-1), std::invalid_argument);
  EXPECT_THROW(counter.Decrement(-1), std::invalid_argument);
  EXPECT_EQ(counter.Value(), 5);
}

TEST(ZoCounterTest, MinimumValueReadsWithoutChange) {
  TZoCounter counter(UniqueName("min"), -1073741823);
  EXPECT_EQ(counter.Value(), -1073741823);
  EXPECT_EQ(counter.Value(), -1073741823);
  // An empty name still gives a working counter with its initial value.
  TZoCounter unnamed("", 7);
  EXPECT_EQ(unnamed.Value(), 7);
}

TEST(ZoSWMRTest, ReadersShareWritersExclude) {
  const std::string name = UniqueName("swmr");
  TZoSWMR first(name), second(name);
  ASSERT_TRUE(first.WaitToRead(0));
  // While first reads, a writer on another thread times out after 50 ms and leaves second
  // unlocked, but a second reader gets in at once.
  EXPECT_FALSE(OnOtherThread([&] { return second.WaitToWrite(50); }));
  EXPECT_EQ(second.LockState(), TZoSWMR::kUnlocked);
  EXPECT_TRUE(OnOtherThread([&] {
    const bool read = second.WaitToRead(0);
    if (read) second.Done();
    return read;
  }));
  first.Done();
  // A writer on another thread keeps this thread's readers and writers out.
  platform::ScopedHandle written(platform::CreateEventObject(true, false, ""));
  platform::ScopedHandle finish(platform::CreateEventObject(true, false, ""));
  std::thread writer([&] {
    if (second.WaitToWrite(0)) {
      platform::SetEventObject(written.Get());
      platform::WaitForObject(finish.Get(), 20000);
      second.Done();
    }
  });
  ASSERT_EQ(platform::WaitForObject(written.Get(), 20000), platform::kWaitObject0);
  // With the other thread writing, this thread can neither read nor write within 20 ms.
  EXPECT_FALSE(first.WaitToRead(20));
  EXPECT_FALSE(first.WaitToWrite(20));
  platform::SetEventObject(finish.Get());
  writer.join();
  EXPECT_TRUE(first.WaitToWrite(0));
  first.Done();
}

TEST(ZoSWMRTest, NestingAndMisuse) {
  const std::string name = UniqueName("nest");
  TZoSWMR lock(name), other(name);
  // A name of only spaces counts as unset.
  EXPECT_EQ(ThrownMessage<EZoSync>([] { TZoSWMR blank("   "); }), "Name is not set");
  ASSERT_TRUE(lock.WaitToRead(0));
  ASSERT_TRUE(lock.WaitToRead(0));
  // Read locks nest by count. Asking for write while reading throws, and the read lock stays held.
  EXPECT_EQ(ThrownMessage<EZoSync>([&] { lock.WaitToWrite(0); }),
            "Already locked for read access: " + name);
  EXPECT_EQ(lock.LockState(), TZoSWMR::kReading) << "the read lock stays";
  lock.Done();
  EXPECT_FALSE(OnOtherThread([&] { return other.WaitToWrite(0); }))
      << "released only at the second Done";
  lock.Done();
  EXPECT_EQ(ThrownMessage<EZoSync>([&] { lock.Done(); }), "Not locked: " + name);
  ASSERT_TRUE(other.WaitToWrite(0));
  EXPECT_TRUE(other.WaitToRead(0)) << "a writer may nest a read";
  other.Done();
  other.Done();
  EXPECT_EQ(other.LockState(), TZoSWMR::kUnlocked);
}

TEST(ZoSWMRTest, DestroyingAWriterReleasesTheLock) {
  const std::string name = UniqueName("destroy");
  TZoSWMR waiter(name);
  {
    TZoSWMR writer(name);
    ASSERT_TRUE(writer.WaitToWrite(0));
    // The writer holds two nested write locks, yet destroying it frees the lock for waiter.
    ASSERT_TRUE(writer.WaitToWrite(0));
    EXPECT_FALSE(OnOtherThread([&] { return waiter.WaitToWrite(0); }));
  }
  EXPECT_TRUE(OnOtherThread([&] {
    const bool wrote = waiter.WaitToWrite(0);
    if (wrote) waiter.Done();
    return wrote;
  }));
}

// A waiting writer must not block the last reader's release.
TEST(ZoSWMRTest, WaitingWriterDoesNotBlockReadersLeaving) {
  const std::string name = UniqueName("writer-waits");
  TZoSWMR reader(name);
  ASSERT_TRUE(reader.WaitToRead(0));
  bool wrote = false;
  std::thread writer_thread([&] {
    TZoSWMR writer(name);
    wrote = writer.WaitToWrite(20000);
    if (wrote) writer.Done();
  });
  // Opens the lock's $MTX mutex by name only to watch it. The loop below waits until the writer
  // thread is queued on it, so Done runs while a writer waits, and the join would hang if Done
  // could not get through.
  platform::ScopedHandle mutex(ZoCreateMutex(false, name + "$MTX"));
  while (platform::QueuedWaiterCount(mutex.Get()) == 0) std::this_thread::yield();
  reader.Done();  // must take the mutex the writer waits for
  writer_thread.join();
  EXPECT_TRUE(wrote);
}

TEST(ZoSWMRTest, ManyReadersAndWritersKeepExclusion) {
  const std::string name = UniqueName("stress");
  int shared_value = 0;
  std::atomic<int> readers_inside{0};
  std::atomic<bool> violated{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // Even-numbered threads write and odd ones read, three of each, 200 times each. A writer that
    // finds a reader inside marks a violation, and the writers' increments must total 3 × 200 =
    // 600.
    threads.emplace_back([&, t] {
      TZoSWMR lock(name);
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          ASSERT_TRUE(lock.WaitToWrite(platform::kInfinite));
          if (readers_inside.load() != 0) violated = true;
          ++shared_value;
          lock.Done();
        } else {
          ASSERT_TRUE(lock.WaitToRead(platform::kInfinite));
          ++readers_inside;
          volatile int seen = shared_value;
          (void)seen;
          --readers_inside;
          lock.Done();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(violated.load());
  EXPECT_EQ(shared_value, 600);
}

}  // namespace
}  // namespace ostrel::concurrency
