// Named objects another process keeps and never lets go: the waits on them
// end with an error within their bound instead of waiting for ever.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "concurrency/zo_swmr.h"
#include "concurrency/zo_sync_error.h"
#include "tests/concurrency/test_names.h"
#include "tests/support/held_by_peer.h"

namespace ostrel::concurrency {
namespace {

using testing::OnOtherThread;
using testing_support::EndsWithin;
using testing_support::HeldByPeer;
using testing_support::HeldName;

// Leaving a read lock takes the lock's mutex; a process stuck holding it (a
// reader stopped between taking it and letting go, or any program of the
// user that opened the name) must not keep the reader from returning.
TEST(ZoSWMRHeldTest, LeavingAReadLockWhoseMutexAnotherProcessKeepsFailsInsteadOfHanging) {
  struct Case {
    const char* how;
    bool destroy;  // leave by destroying the lock rather than by Done
  } cases[] = {{"Done", false}, {"destructor", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string name = HeldName("swmr");
    auto lock = std::make_unique<TZoSWMR>(name);
    ASSERT_TRUE(lock->WaitToRead(0));
    HeldByPeer peer("hold-mutex", name + "$MTX");
    ASSERT_TRUE(peer.Held());
    const auto ending = EndsWithin(
        [&]() -> std::string {
          try {
            if (c.destroy) {
              lock.reset();
            } else {
              lock->Done();
            }
            return "left";
          } catch (const EZoSync& e) {
            return e.what();
          }
        },
        [&] { peer.Kill(); });
    EXPECT_TRUE(ending.in_time) << "leaving waited on the held mutex without a bound";
    if (!ending.in_time) continue;  // it left only once the holder was killed
    if (c.destroy) {
      EXPECT_EQ(ending.outcome, "left") << "a destructor cannot report";
      continue;
    }
    EXPECT_EQ(ending.outcome, "Timeout waiting on the mutex to leave the read lock of " + name +
                                  ". The wait operation timed out.");
    EXPECT_EQ(lock->LockState(), TZoSWMR::kReading) << "a failed leave changes nothing";
    // Once the holder is gone, leaving again succeeds and lets a writer in.
    peer.Kill();
    lock->Done();
    EXPECT_EQ(lock->LockState(), TZoSWMR::kUnlocked);
    TZoSWMR writer(name);
    EXPECT_TRUE(OnOtherThread([&] {
      const bool wrote = writer.WaitToWrite(20000);
      if (wrote) writer.Done();
      return wrote;
    })) << "the reader is still counted";
  }
}

}  // namespace
}  // namespace ostrel::concurrency
