// Object lifetime, names, handles, mutex ownership, semaphore limits, mappings.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/scoped_handle.h"

namespace ostrel::platform {
namespace {

// Tests use their own table, set before the first named object is made.
const int kNamespaceSet = ::setenv("OSTREL_KERNEL_NAMESPACE", "ostrel-tests", 0);

// Combines the process id with a per-process counter, so test processes sharing one table and
// repeated calls never collide; in process 1234 the first UniqueName("event") gives
// "kernel-test/1234/event/0".
std::string UniqueName(const char* stem) {
  static std::atomic<int> counter{0};
  return "kernel-test/" + std::to_string(::getpid()) + "/" + stem + "/" + std::to_string(counter++);
}

// The second create with the same name yields a distinct handle to the same event and reports
// already-exists. Its initial-state argument (set) has no effect, so a zero-timeout wait still
// times out until the first handle sets the event.
TEST(KernelNamesTest, SecondCreateOpensExistingAndIgnoresInitialState) {
  const std::string name = UniqueName("event");
  ScopedHandle first(CreateEventObject(true, false, name));
  ASSERT_TRUE(first);
  EXPECT_EQ(GetLastErrorCode(), kErrorSuccess);
  ScopedHandle second(CreateEventObject(true, true, name));
  ASSERT_TRUE(second);
  EXPECT_EQ(GetLastErrorCode(), kErrorAlreadyExists);
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_EQ(WaitForObject(second.Get(), 0), kWaitTimeout) << "initial state must be ignored";
  ASSERT_TRUE(SetEventObject(first.Get()));
  EXPECT_EQ(WaitForObject(second.Get(), 0), kWaitObject0);
}

// One name can hold only one object. Once a mutex has the name, creating an event, semaphore or
// mapping under it fails with a null handle and invalid-handle.
TEST(KernelNamesTest, OneNamespaceForAllKinds) {
  const std::string name = UniqueName("shared");
  ScopedHandle mutex(CreateMutexObject(false, name));
  ASSERT_TRUE(mutex);
  struct Case {
    const char* what;
    ObjectHandle (*create)(const std::string&);
  };
  const Case cases[] = {
      {"event", [](const std::string& n) { return CreateEventObject(false, false, n); }},
      {"semaphore", [](const std::string& n) { return CreateSemaphoreObject(0, 1, n); }},
      {"mapping", [](const std::string& n) { return CreateFileMappingObject(64, n); }},
  };
  for (const Case& c : cases) {
    // Clears the error first, so a code left by an earlier call cannot satisfy the check.
    SetLastErrorCode(0);
    EXPECT_EQ(c.create(name), kNullHandle) << c.what;
    EXPECT_EQ(GetLastErrorCode(), kErrorInvalidHandle) << c.what;
  }
}

// Lowercasing produces a different name, so the second create makes a new semaphore with count 0
// and reports success rather than already-exists; the zero wait times out instead of taking the
// first semaphore's count of 1.
TEST(KernelNamesTest, NamesAreCaseSensitive) {
  const std::string name = UniqueName("Case");
  ScopedHandle upper(CreateSemaphoreObject(1, 5, name));
  std::string lower = name;
  // Casts to unsigned char because std::tolower is undefined for negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ScopedHandle other(CreateSemaphoreObject(0, 5, lower));
  EXPECT_EQ(GetLastErrorCode(), kErrorSuccess);
  EXPECT_EQ(WaitForObject(other.Get(), 0), kWaitTimeout);
}

// A releases 3 onto a count of 0. After a closes, b's release of 1 reports a previous count of 3,
// so the object lived on. When b, the last handle, closes, the live count returns to its old
// value, the name no longer opens, and a new create starts again at 0.
TEST(KernelNamesTest, LastCloseEndsObjectAndRecreationIsFresh) {
  const std::string name = UniqueName("sem");
  const std::size_t before = LiveObjectCount();
  {
    ScopedHandle a(CreateSemaphoreObject(0, 10, name));
    ScopedHandle b(OpenNamedObject(name));
    ASSERT_TRUE(b);
    ASSERT_TRUE(ReleaseSemaphoreObject(a.Get(), 3, nullptr));
    a.Reset();
    std::int32_t previous = -1;
    ASSERT_TRUE(ReleaseSemaphoreObject(b.Get(), 1, &previous));
    EXPECT_EQ(previous, 3) << "object must survive while a handle remains";
  }
  EXPECT_EQ(LiveObjectCount(), before);
  EXPECT_EQ(OpenNamedObject(name), kNullHandle);
  EXPECT_EQ(GetLastErrorCode(), kErrorFileNotFound);
  ScopedHandle again(CreateSemaphoreObject(0, 10, name));
  EXPECT_EQ(GetLastErrorCode(), kErrorSuccess);
  EXPECT_EQ(WaitForObject(again.Get(), 0), kWaitTimeout);
}

// Makes an unnamed manual-reset event that starts set, closes it, then makes another that may
// reuse the freed slot. The old handle must fail with invalid-handle on close, wait and set, and
// must not reach the new event.
TEST(KernelHandlesTest, ClosedHandleFailsAndNeverReachesReusedSlot) {
  ObjectHandle old_handle = CreateEventObject(true, true, "");
  ASSERT_TRUE(CloseObject(old_handle));
  ScopedHandle reused(CreateEventObject(true, true, ""));  // likely the same slot
  SetLastErrorCode(0);
  EXPECT_FALSE(CloseObject(old_handle));
  EXPECT_EQ(GetLastErrorCode(), kErrorInvalidHandle);
  EXPECT_EQ(WaitForObject(old_handle, 0), kWaitFailed);
  EXPECT_EQ(GetLastErrorCode(), kErrorInvalidHandle);
  EXPECT_FALSE(SetEventObject(old_handle));
  // The new event is still set, so a zero wait succeeds.
  EXPECT_EQ(WaitForObject(reused.Get(), 0), kWaitObject0) << "the live handle still works";
}

// Each case is a call that must fail with the listed error: null handles, handles of the wrong
// kind, a bad access value (7), an address that is not a view, an empty wait set, and a wait-all
// set with one handle twice.
TEST(KernelHandlesTest, BadHandlesAndWrongKindsFail) {
  ScopedHandle event(CreateEventObject(false, false, ""));
  ScopedHandle mapping(CreateFileMappingObject(16, ""));
  const ObjectHandle e = event.Get(), m = mapping.Get();
  struct Case {
    const char* what;
    // Turns each call's result into success, e.g. a wait counts as success unless it returns
    // kWaitFailed.
    std::function<bool()> call;  // true means the call succeeded
    std::uint32_t error;
  };
  const Case cases[] = {
      {"wait on 0", [] { return WaitForObject(kNullHandle, 0) != kWaitFailed; },
       kErrorInvalidHandle},
      {"wait on mapping", [m] { return WaitForObject(m, 0) != kWaitFailed; }, kErrorInvalidHandle},
      {"release event as mutex", [e] { return ReleaseMutexObject(e); }, kErrorInvalidHandle},
      {"release event as semaphore", [e] { return ReleaseSemaphoreObject(e, 1, nullptr); },
       kErrorInvalidHandle},
      {"set a mapping", [m] { return SetEventObject(m); }, kErrorInvalidHandle},
      {"map an event", [e] { return MapViewOfMapping(e, kFileMapRead, 0, 0) != nullptr; },
       kErrorInvalidHandle},
      {"map with bad access", [m] { return MapViewOfMapping(m, 7, 0, 0) != nullptr; },
       kErrorInvalidParameter},
      {"unmap a stray address", [e] { return UnmapViewOfMapping(&e); }, kErrorInvalidAddress},
      {"wait on nothing", [] { return WaitForObjects({}, false, 0) != kWaitFailed; },
       kErrorInvalidParameter},
      {"wait-all on one object twice",
       [e] {
         const ObjectHandle twice[] = {e, e};
         return WaitForObjects(twice, true, 0) != kWaitFailed;
       },
       kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    SetLastErrorCode(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastErrorCode(), c.error) << c.what;
  }
}

// Created owned, the mutex has recursion 1, and the zero wait raises it to 2. Another thread's
// zero wait times out, and its release fails with not-owner.
TEST(KernelMutexTest, RecursiveAndReleasedOnlyByOwner) {
  ScopedHandle mutex(CreateMutexObject(true, ""));
  ASSERT_EQ(WaitForObject(mutex.Get(), 0), kWaitObject0);  // recursion 2
  std::uint32_t other_wait = 0, other_error = 0;
  bool other_release = true;
  std::thread other([&] {
    other_wait = WaitForObject(mutex.Get(), 0);
    other_release = ReleaseMutexObject(mutex.Get());
    other_error = GetLastErrorCode();
  });
  other.join();
  EXPECT_EQ(other_wait, kWaitTimeout);
  EXPECT_FALSE(other_release);
  EXPECT_EQ(other_error, kErrorNotOwner);
  // This release drops recursion to 1, so another thread still cannot take the mutex.
  EXPECT_TRUE(ReleaseMutexObject(mutex.Get()));
  std::thread still_held([&] { other_wait = WaitForObject(mutex.Get(), 0); });
  still_held.join();
  EXPECT_EQ(other_wait, kWaitTimeout) << "one release of two must keep ownership";
  // The second release frees the mutex. A third release fails with not-owner because the thread no
  // longer owns it.
  EXPECT_TRUE(ReleaseMutexObject(mutex.Get()));
  EXPECT_FALSE(ReleaseMutexObject(mutex.Get()));
  EXPECT_EQ(GetLastErrorCode(), kErrorNotOwner);
}

// The owner thread takes the mutex, signals taken and exits without releasing it. The main
// thread's wait-all on both handles returns once the mutex is free, as kWaitAbandoned0 + 1, the
// mutex's index.
TEST(KernelMutexTest, OwnerThreadExitAbandonsToWaiterOnce) {
  ScopedHandle mutex(CreateMutexObject(false, ""));
  ScopedHandle taken(CreateEventObject(true, false, ""));
  std::thread owner([&] {
    ASSERT_EQ(WaitForObject(mutex.Get(), kInfinite), kWaitObject0);
    SetEventObject(taken.Get());
  });  // ends holding the mutex
  ASSERT_EQ(WaitForObject(taken.Get(), kInfinite), kWaitObject0);
  const ObjectHandle both[] = {taken.Get(), mutex.Get()};
  // Waiting on both with wait-all: the abandoned mutex is index 1.
  EXPECT_EQ(WaitForObjects(both, true, kInfinite), kWaitAbandoned0 + 1);
  owner.join();
  // The abandoned wait still grants ownership, so the main thread can release the mutex.
  ASSERT_TRUE(ReleaseMutexObject(mutex.Get()));
  // A later acquire gets plain kWaitObject0; abandonment is reported only to the first acquirer.
  EXPECT_EQ(WaitForObject(mutex.Get(), 0), kWaitObject0) << "abandonment is reported once";
  EXPECT_TRUE(ReleaseMutexObject(mutex.Get()));
}

// The thread takes the free mutex with a zero wait and exits. No one is waiting then, so the
// abandonment is reported to the next acquirer, here the main thread's zero wait.
TEST(KernelMutexTest, AbandonedMutexWithoutWaiterGoesToNextAcquirer) {
  ScopedHandle mutex(CreateMutexObject(false, ""));
  std::thread([&] { WaitForObject(mutex.Get(), 0); }).join();
  EXPECT_EQ(WaitForObject(mutex.Get(), 0), kWaitAbandoned0);
  EXPECT_TRUE(ReleaseMutexObject(mutex.Get()));
}

TEST(KernelSemaphoreTest, CreationLimits) {
  struct Case {
    std::int32_t initial, maximum;
    bool ok;
  };
  // Creation must succeed only when 0 <= initial <= maximum and maximum >= 1. So {2,1}, {-1,5} and
  // {0,0} fail, while the largest 32-bit maximum, 0x7FFFFFFF, is accepted.
  const Case cases[] = {{0, 1, true},   {1, 1, true},  {2, 1, false},
                        {-1, 5, false}, {0, 0, false}, {0, 0x7FFFFFFF, true}};
  for (const Case& c : cases) {
    ScopedHandle s(CreateSemaphoreObject(c.initial, c.maximum, ""));
    EXPECT_EQ(static_cast<bool>(s), c.ok) << c.initial << "/" << c.maximum;
    if (!c.ok) {
      EXPECT_EQ(GetLastErrorCode(), kErrorInvalidParameter);
    }
  }
}

// Starting at 1 of 3, releasing 2 reports previous 1 and makes 3. Releasing 1 more would reach 4,
// so it is refused with too-many-posts. A release of 0 fails as an invalid parameter.
TEST(KernelSemaphoreTest, ReleaseReportsPreviousAndRefusesPastMaximum) {
  ScopedHandle s(CreateSemaphoreObject(1, 3, ""));
  std::int32_t previous = -1;
  ASSERT_TRUE(ReleaseSemaphoreObject(s.Get(), 2, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphoreObject(s.Get(), 1, &previous));
  EXPECT_EQ(GetLastErrorCode(), kErrorTooManyPosts);
  EXPECT_FALSE(ReleaseSemaphoreObject(s.Get(), 0, nullptr));
  EXPECT_EQ(GetLastErrorCode(), kErrorInvalidParameter);
  int taken = 0;
  while (WaitForObject(s.Get(), 0) == kWaitObject0) ++taken;
  // Draining with zero waits takes exactly 3, so the refused releases left the count unchanged.
  EXPECT_EQ(taken, 3) << "a refused release must change nothing";
  // Near the 32-bit limit the check must not overflow.
  ScopedHandle big(CreateSemaphoreObject(0x7FFFFFFE, 0x7FFFFFFF, ""));
  // 0x7FFFFFFE + 0x7FFFFFFF exceeds the int32 range, so the limit check must refuse this release
  // rather than wrap the sum.
  EXPECT_FALSE(ReleaseSemaphoreObject(big.Get(), 0x7FFFFFFF, nullptr));
  EXPECT_EQ(GetLastErrorCode(), kErrorTooManyPosts);
  // 0x7FFFFFFE + 1 reaches the maximum exactly, so this release is allowed.
  EXPECT_TRUE(ReleaseSemaphoreObject(big.Get(), 1, &previous));
  EXPECT_EQ(previous, 0x7FFFFFFE);
}

TEST(KernelMappingTest, ViewsShareZeroFilledBytesAndKeepObjectAlive) {
  const std::string name = UniqueName("map");
  // 4096 + 10 bytes: one 4096-byte page plus 10 bytes more.
  ScopedHandle mapping(CreateFileMappingObject(4096 + 10, name));
  ASSERT_TRUE(mapping);
  // Offset 0 with length 0; the loop below reads all 4106 bytes through this view, and each must
  // start at zero.
  auto* writer = static_cast<unsigned char*>(MapViewOfMapping(mapping.Get(), kFileMapWrite, 0, 0));
  ASSERT_NE(writer, nullptr);
  for (int i = 0; i < 4106; ++i) ASSERT_EQ(writer[i], 0) << i;
  std::memcpy(writer + 4100, "hello", 5);
  // Closes the only handle; the open view must keep the object and its bytes alive.
  mapping.Reset();  // the view alone keeps the object
  ScopedHandle reopened(CreateFileMappingObject(4096 + 10, name));
  EXPECT_EQ(GetLastErrorCode(), kErrorAlreadyExists);
  // The view starts at offset 4096, so the "hello" written at 4100 sits at reader + 4.
  auto* reader = static_cast<const char*>(MapViewOfMapping(reopened.Get(), kFileMapRead, 4096, 10));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(std::string(reader + 4, 5), "hello");
  // 4107 bytes is one more than the object holds, so the map fails with access-denied.
  EXPECT_EQ(MapViewOfMapping(reopened.Get(), kFileMapRead, 0, 4096 + 11), nullptr);
  EXPECT_EQ(GetLastErrorCode(), kErrorAccessDenied);
  EXPECT_TRUE(UnmapViewOfMapping(reader));
  EXPECT_TRUE(UnmapViewOfMapping(writer));
  // The view was already unmapped, so a second unmap fails.
  EXPECT_FALSE(UnmapViewOfMapping(writer));
  // A mapping of size 0 is rejected as an invalid parameter.
  EXPECT_EQ(CreateFileMappingObject(0, UniqueName("empty")), kNullHandle);
  EXPECT_EQ(GetLastErrorCode(), kErrorInvalidParameter);
}

}  // namespace
}  // namespace ostrel::platform
