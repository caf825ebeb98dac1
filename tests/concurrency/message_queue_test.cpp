// The shared-memory message queue: capacity, wrapping, notification,
// single reader, and damaged rings.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "concurrency/zo_message_queue_reader.h"
#include "concurrency/zo_sync_error.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/msgwin/msgwin.h"
#include "test_names.h"

namespace ostrel::concurrency {
namespace {

using platform::ScopedHandle;
using testing::UniqueName;

// Bound in milliseconds for waits that should succeed at once, so a broken queue fails a test
// instead of hanging it.
constexpr std::uint32_t kWait = 20000;

// Reader and writer of one freshly named queue, with an event the reader signals. Members are
// built in declaration order, so name exists before the reader and writer use it, and the reader
// attaches before the writer.
struct QueuePair {
  explicit QueuePair(std::uint32_t size, const std::string& stem = "queue")
      : name(UniqueName(stem)),
        signal(platform::CreateEventObject(false, false, "")),
        reader(name, size, signal.Get()),
        writer(name, size) {}
  std::string name;
  ScopedHandle signal;
  TZoMessageQueueReader reader;
  TZoMessageQueueWriter writer;
};

// Writes straight into the ring through the queue's block, as a damaged or
// hostile writer would.
class RawRing {
 public:
  // The queue's block is size + 9 bytes: two 32-bit offsets (word 0 read, word 1 write, as the
  // damage cases use them) and then a ring of size + 1 bytes. The block stays acquired for writing
  // until destruction, so queue calls made while a RawRing lives wait on it.
  RawRing(const std::string& queue, std::uint32_t size)
      : block_(queue + "$MessageQueueShm", size + 9, 0, true) {
    data_ = block_.AcquireMemory(true, kWait);
  }
  ~RawRing() { block_.ReleaseMemory(); }
  void SetWord(int index, std::uint32_t value) { std::memcpy(data_ + 4 * index, &value, 4); }
  std::uint32_t Word(int index) const {
    std::uint32_t value;
    std::memcpy(&value, data_ + 4 * index, 4);
    return value;
  }
  std::uint8_t* Ring() { return data_ + 8; }

 private:
  TZoSharedMemory block_;
  std::uint8_t* data_;
};

TEST(ZoMessageQueueTest, CapacityIsSizeBytes) {
  QueuePair q(1024);
  // 17 bytes of record header with flags 15: 1007 data bytes fill 1024.
  EXPECT_EQ(q.writer.PostRecord(0, 15, 1, 2, 0, std::string(1008, 'x')), 2);
  EXPECT_EQ(q.writer.PostRecord(0, 15, 1, 2, 0, std::string(1007, 'x')), 0);
  // Even an empty record with flags 1 takes 5 bytes, and the queue already holds 1024.
  EXPECT_EQ(q.writer.PostRecord(0, 1, 1, 0, 0, ""), 2) << "nothing fits a full queue";
  ZoQueueRecord record;
  ASSERT_EQ(q.reader.GetRecord(0, record), 0);
  EXPECT_EQ(record.data.size(), 1007u);
  EXPECT_EQ(q.reader.GetRecord(0, record), 2);
}

TEST(ZoMessageQueueTest, RecordLongerThanTheRingIsRefused) {
  QueuePair q(64);
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each time, 100 data bytes plus the 5-byte header exceed the 64-byte capacity; the repeats
    // show that a refusal leaves the queue able to take the 64-byte record below.
    EXPECT_EQ(q.writer.PostRecord(0, 8, 0, 0, 0, std::string(100, 'y')), 2);
  }
  EXPECT_EQ(q.writer.PostRecord(0, 8, 0, 0, 0, std::string(60, 'z')), 2) << "65 bytes";
  EXPECT_EQ(q.writer.PostRecord(0, 8, 0, 0, 0, std::string(59, 'z')), 0) << "64 bytes fit";
}

TEST(ZoMessageQueueTest, RecordCrossingTheRingEndIsReadWhole) {
  constexpr std::uint32_t kSize = 50;
  QueuePair q(kSize);
  ZoQueueRecord record;
  // Move both offsets near the end: a 40-byte record, then take it.
  ASSERT_EQ(q.writer.PostRecord(0, 8, 0, 0, 0, std::string(35, 'a')), 0);
  ASSERT_EQ(q.reader.GetRecord(0, record), 0);
  const std::string payload = "0123456789abcdefghijkl";  // 17 + 22 bytes: wraps
  // Starting at offset 40 of the 51-byte ring, these 39 bytes run past the end and finish at (40 +
  // 39) % 51 = 28, which is checked below.
  ASSERT_EQ(q.writer.PostRecord(0, 15, 0xA0A1A2A3, 0xB0B1B2B3, 0, payload), 0);
  ZoQueueRecord got;
  ASSERT_EQ(q.reader.GetRecord(0, got), 0);
  EXPECT_EQ(got.flags, 15);
  EXPECT_EQ(got.kind, 0xA0A1A2A3u);
  EXPECT_EQ(got.id, 0xB0B1B2B3u);
  EXPECT_EQ(got.data, payload);
  RawRing raw(q.name, kSize);
  // Equal offsets mean the ring is empty again after the wrapped record was taken.
  EXPECT_EQ(raw.Word(0), raw.Word(1));
  EXPECT_EQ(raw.Word(0), (40u + 39u) % (kSize + 1));
}

TEST(ZoMessageQueueTest, WrapEndingExactlyAtTheRingEnd) {
  constexpr std::uint32_t kSize = 20;  // ring of 21 bytes
  QueuePair q(kSize);
  ZoQueueRecord record;
  ASSERT_EQ(q.writer.PostRecord(0, 8, 0, 0, 0, std::string(11, 'a')), 0);  // 16 bytes
  ASSERT_EQ(q.reader.GetRecord(0, record), 0);
  ASSERT_EQ(q.writer.PostRecord(0, 1, 7, 0, 0, ""), 0);  // 5 bytes: ends at 21
  RawRing raw(q.name, kSize);
  // The second record covers bytes 16 to 20 of the 21-byte ring, so its end, 21, must be stored as
  // 0, since 21 lies outside the ring.
  EXPECT_EQ(raw.Word(1), 0u);
}

TEST(ZoMessageQueueTest, EmptyDataFieldsAndAbsentFields) {
  QueuePair q(64);
  ZoQueueRecord record;
  EXPECT_EQ(q.reader.GetRecord(0, record), 2) << "an empty queue";
  ASSERT_EQ(q.writer.PostRecord(0, 8, 0, 0, 0, ""), 0);
  ASSERT_EQ(q.writer.PostRecord(0, 2 | 0x80, 0, 42, 0, "ignored"), 0);
  // GetRecord fills only the fields the record's flags carry, so these preset values show which
  // fields were written.
  record.data = "keep";
  record.kind = 5;
  ASSERT_EQ(q.reader.GetRecord(0, record), 0);
  EXPECT_EQ(record.data, "");
  EXPECT_EQ(record.kind, 5u) << "absent field keeps the caller's value";
  record.data = "keep";
  ASSERT_EQ(q.reader.GetRecord(0, record), 0);
  // Flag 0x80 comes back unchanged; without flag 8 the record has no data field, so the posted
  // text is dropped and data keeps its preset value.
  EXPECT_EQ(record.flags, 0x82);
  EXPECT_EQ(record.id, 42u);
  EXPECT_EQ(record.data, "keep");
  // Lengths are one flags byte plus 4 bytes for each of the low four flag bits set, plus the data:
  // flags 8 with no data is 1 + 4 = 5, and flags 15 with 4 data bytes is 1 + 16 + 4 = 21.
  EXPECT_EQ(TZoMessageQueue::RecordLength(8, 0), 5u);
  EXPECT_EQ(TZoMessageQueue::RecordLength(15, 4), 21u);
}

TEST(ZoMessageQueueTest, ThreePostsOneNotificationRecordsInOrder) {
  QueuePair q(256);
  for (std::uint32_t id = 1; id <= 3; ++id) {
    ASSERT_EQ(q.writer.PostRecord(platform::kInfinite, 15, 1, id, 0, "m"), 0);
  }
  // One wait on the signal is enough for all three posts; the records are then read in posting
  // order until the queue reports empty.
  ASSERT_EQ(platform::WaitForObject(q.signal.Get(), kWait), platform::kWaitObject0);
  ZoQueueRecord record;
  for (std::uint32_t id = 1; id <= 3; ++id) {
    ASSERT_EQ(q.reader.GetRecord(0, record), 0);
    EXPECT_EQ(record.id, id);
  }
  EXPECT_EQ(q.reader.GetRecord(0, record), 2);
}

TEST(ZoMessageQueueTest, SingleReaderAndReaderProbe) {
  const std::string name = UniqueName("single");
  ScopedHandle signal(platform::CreateEventObject(false, false, ""));
  TZoMessageQueueWriter writer(name, 32);
  EXPECT_FALSE(writer.IsReaderAlive());
  EXPECT_FALSE(writer.IsReaderAlive()) << "the probe leaves no marker";
  {
    TZoMessageQueueReader reader(name, 32, signal.Get());
    EXPECT_TRUE(writer.IsReaderAlive());
    try {
      TZoMessageQueueReader second(name, 32, signal.Get());
      FAIL() << "second reader attached";
    } catch (const EZoSync& e) {
      EXPECT_EQ(std::string(e.what()),
                "Another reader for message queue " + name + " already exists");
    }
    EXPECT_TRUE(writer.IsReaderAlive()) << "the failed reader must not drop the marker";
  }
  // Destroying the reader turns the probe false, and the name then accepts a new reader.
  EXPECT_FALSE(writer.IsReaderAlive());
  TZoMessageQueueReader again(name, 32, signal.Get());
  EXPECT_TRUE(writer.IsReaderAlive());
}

TEST(ZoMessageQueueTest, SizeMismatchAndBlankName) {
  const std::string name = UniqueName("sizes");
  TZoMessageQueueWriter writer(name, 32);
  // A writer with a different size on an existing name throws std::runtime_error; a name of only
  // spaces counts as blank and throws EZoSync.
  EXPECT_THROW(TZoMessageQueueWriter other(name, 64), std::runtime_error);
  EXPECT_THROW(TZoMessageQueueWriter blank("  ", 64), EZoSync);
}

TEST(ZoMessageQueueTest, WindowModePostsTheReaderAsFirstParameter) {
  const std::string name = UniqueName("window");
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = -1;
  int notifications = 0;
  platform::MessageWindow window([&](platform::WindowMessage& msg) -> std::intptr_t {
    if (msg.message == platform::kMsgUser) {
      ++notifications;
      wparam = msg.wparam;
      lparam = msg.lparam;
    }
    return 0;
  });
  // Given a window handle and message number, the reader notifies by posting that message to the
  // window.
  TZoMessageQueueReader reader(name, 64, window.handle(), platform::kMsgUser);
  TZoMessageQueueWriter writer(name, 64);
  ASSERT_EQ(writer.PostRecord(0, 15, 1, 1, 0, "x"), 0);
  platform::WindowMessage msg;
  ASSERT_EQ(platform::GetWindowMessage(msg, window.handle()), 1);
  platform::DispatchWindowMessage(msg);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(wparam, reinterpret_cast<std::uintptr_t>(&reader));
  EXPECT_EQ(lparam, 0);
}

TEST(ZoMessageQueueTest, ConcurrentWritersLoseNothing) {
  QueuePair q(4096, "concurrent");
  constexpr int kWriters = 4, kEach = 300;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Each thread opens its own writer on the shared name; any post that does not return 0, such
      // as on a full queue, is retried after yielding, so every record is eventually written.
      TZoMessageQueueWriter writer(q.name, 4096);
      for (int i = 0; i < kEach;) {
        const std::uint8_t r = writer.PostRecord(platform::kInfinite, 15, w, i, 0, "payload");
        if (r == 0)
          ++i;
        else
          std::this_thread::yield();
      }
    });
  }
  std::vector<int> next(kWriters, 0);
  int received = 0;
  ZoQueueRecord record;
  while (received < kWriters * kEach) {
    // Result 2 means the queue is empty: wait up to 50 ms for the signal and retry. Records carry
    // the writer index in kind and a sequence number in id, so next[] checks that each writer's
    // records arrive in order.
    const std::uint8_t r = q.reader.GetRecord(platform::kInfinite, record);
    if (r == 2) {
      platform::WaitForObject(q.signal.Get(), 50);
      continue;
    }
    ASSERT_EQ(r, 0);
    ASSERT_LT(record.kind, static_cast<std::uint32_t>(kWriters));
    EXPECT_EQ(record.id, static_cast<std::uint32_t>(next[record.kind]++)) << "per-writer order";
    ++received;
  }
  for (auto& t : writers) t.join();
}

// Damaged rings: every case is reset to empty and reported as result 3,
// without reading past the ring or allocating what a length claims.
TEST(ZoMessageQueueTest, DamagedRingIsResetAndReported) {
  constexpr std::uint32_t kSize = 64;
  struct Case {
    const char* what;
    void (*damage)(RawRing&);
  };
  // Each case leaves the 65-byte ring inconsistent: an offset outside it, or a first record whose
  // header claims more bytes than the offsets say are queued.
  const Case cases[] = {
      {"read offset past the ring", [](RawRing& r) { r.SetWord(0, 1000); }},
      {"write offset past the ring", [](RawRing& r) { r.SetWord(1, kSize + 1); }},
      {"huge data length",
       [](RawRing& r) {
         // Flags 8 with data length 0xFFFFFFF0, while offsets 0 and 5 queue only the 5 header
         // bytes.
         r.Ring()[0] = 8;
         const std::uint32_t huge = 0xFFFFFFF0;
         std::memcpy(r.Ring() + 1, &huge, 4);
         r.SetWord(0, 0);
         r.SetWord(1, 5);
       }},
      {"record longer than the queued bytes",
       [](RawRing& r) {
         r.Ring()[0] = 15;  // claims 17 header bytes
         r.SetWord(0, 0);
         // Only 6 bytes are queued, fewer than the 17 that flags 15 claim for the header alone.
         r.SetWord(1, 6);
       }},
      {"length just past the queued bytes",
       [](RawRing& r) {
         r.Ring()[0] = 8;
         const std::uint32_t length = 4;
         // A 5-byte header plus 4 data bytes needs 9 bytes, one more than the 8 queued.
         std::memcpy(r.Ring() + 1, &length, 4);
         r.SetWord(0, 0);
         r.SetWord(1, 8);  // only 3 data bytes queued
       }},
  };
  for (const Case& c : cases) {
    QueuePair q(kSize, "damaged");
    {
      // The scope ends before the reads so that RawRing gives back the block; otherwise
      // GetRecord(0) would time out with result 1.
      RawRing raw(q.name, kSize);
      c.damage(raw);
    }
    ZoQueueRecord record;
    EXPECT_EQ(q.reader.GetRecord(0, record), 3) << c.what;
    EXPECT_EQ(q.reader.GetRecord(0, record), 2) << c.what << ": reset to empty";
    // After the reset a normal post and read round-trip, so the offsets were repaired.
    EXPECT_EQ(q.writer.PostRecord(0, 15, 1, 2, 0, "ok"), 0) << c.what;
    ASSERT_EQ(q.reader.GetRecord(0, record), 0) << c.what;
    EXPECT_EQ(record.data, "ok");
  }
  QueuePair q(kSize, "damaged-post");
  {
    RawRing raw(q.name, kSize);
    // A write offset far outside the ring makes the first post report 3 and reset the ring; the
    // second post then succeeds.
    raw.SetWord(1, 0x7FFFFFFF);
  }
  EXPECT_EQ(q.writer.PostRecord(0, 15, 1, 2, 0, "x"), 3);
  EXPECT_EQ(q.writer.PostRecord(0, 15, 1, 2, 0, "x"), 0);
}

TEST(ZoMessageQueueTest, LockTimeOutGivesResultOne) {
  QueuePair q(64);
  ScopedHandle held(platform::CreateEventObject(true, false, ""));
  ScopedHandle finish(platform::CreateEventObject(true, false, ""));
  // The holder thread keeps the queue's block acquired for writing until finish is set; held tells
  // the test it is in place.
  std::thread holder([&] {
    RawRing ring(q.name, 64);  // holds the block for writing
    platform::SetEventObject(held.Get());
    platform::WaitForObject(finish.Get(), kWait);
  });
  ASSERT_EQ(platform::WaitForObject(held.Get(), kWait), platform::kWaitObject0);
  ZoQueueRecord record;
  // With the block held, both sides give up after 10 ms with result 1.
  EXPECT_EQ(q.writer.PostRecord(10, 15, 1, 2, 0, "x"), 1);
  EXPECT_EQ(q.reader.GetRecord(10, record), 1);
  platform::SetEventObject(finish.Get());
  holder.join();
  EXPECT_EQ(q.reader.GetRecord(10, record), 2) << "the timed-out post wrote nothing";
}

}  // namespace
}  // namespace ostrel::concurrency
