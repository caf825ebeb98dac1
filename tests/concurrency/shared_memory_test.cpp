// Shared memory blocks: creation and opening, the header, acquisition,
// change tracking, resizing, snapshots and streams.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "concurrency/zo_shared_memory.h"
#include "concurrency/zo_shared_memory_error.h"
#include "concurrency/zo_shared_snapshot.h"
#include "concurrency/zo_shared_stream.h"
#include "platform/kernel/scoped_handle.h"
#include "test_names.h"

namespace ostrel::concurrency {
namespace {

using testing::OnOtherThread;
using testing::UniqueName;

// Runs call and returns the message of any std::exception it throws, or a fixed marker if there is
// none, so tests can compare exact error texts.
template <typename F>
std::string Thrown(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

// Reads a 32-bit word at a byte offset of the raw header with memcpy, which needs no alignment.
std::uint32_t Word(const std::uint8_t* header, int offset) {
  std::uint32_t value;
  std::memcpy(&value, header + offset, 4);
  return value;
}

TEST(ZoSharedMemoryTest, ConstructionErrors) {
  struct Case {
    std::string name;
    std::uint32_t size, max_size;
    std::string message;
  };
  const Case cases[] = {
      {"", 10, 0, "Shared memory object requires a name"},
      {"blk", 0, 0, "Shared memory blk: Invalid shared memory size 0"},
      {"blk", 20, 10, "Shared memory blk: Size (20) must be smaller than MaxSize (10)"},
  };
  for (const Case& c : cases) {
    // Each invalid combination throws from the constructor with the message listed: an empty name,
    // size 0, or a size above a nonzero maximum.
    EXPECT_EQ(Thrown([&] { TZoSharedMemory block(c.name, c.size, c.max_size, true); }), c.message);
  }
  const std::string name = UniqueName("equal");
  TZoSharedMemory equal(name, 10, 10, false);  // size equal to the maximum is fine
  EXPECT_TRUE(equal.WasCreated());
}

TEST(ZoSharedMemoryTest, SecondOpenerSharesAndOtherSizeFails) {
  const std::string name = UniqueName("fixed");
  TZoSharedMemory first(name, 100, 0, true);
  // Opening an existing name with the same size and maximum joins the block instead of creating
  // it.
  TZoSharedMemory second(name, 100, 0, true);
  EXPECT_TRUE(first.WasCreated());
  EXPECT_FALSE(second.WasCreated());
  // Both the size and the maximum are compared with the existing block, and the message gives the
  // stored value and the requested one.
  EXPECT_EQ(Thrown([&] { TZoSharedMemory third(name, 200, 0, true); }),
            "Shared memory " + name +
                ": Already exists with a different size (100; tried to open with size 200)");
  EXPECT_EQ(Thrown([&] { TZoSharedMemory third(name, 100, 300, true); }),
            "Shared memory " + name +
                ": Already exists with a different maximum size (0; tried to open with maximum "
                "size 300)");
  ASSERT_NE(first.AcquireMemory(true, 0), nullptr);
  // A write through first is visible through second, since both reach the same block.
  first.SetLongs(3, 0xA1B2C3D4);
  first.ReleaseMemory();
  ASSERT_NE(second.AcquireMemory(false, 0), nullptr);
  EXPECT_EQ(second.Longs(3), 0xA1B2C3D4u);
  second.ReleaseMemory();
}

TEST(ZoSharedMemoryTest, AbandonedInitializationMutexCountsAsAcquired) {
  const std::string name = UniqueName("abandoned");
  platform::ScopedHandle init(platform::CreateMutexObject(false, name + "$MTX"));
  // The thread takes the block's $MTX mutex and ends without releasing it, so the mutex is
  // abandoned before the block is created.
  std::thread([&] { platform::WaitForObject(init.Get(), 0); }).join();  // ends holding it
  TZoSharedMemory first(name, 8, 0, false);
  EXPECT_TRUE(first.WasCreated());
  // The mutex was released again: an opener on another thread is not kept out.
  EXPECT_TRUE(OnOtherThread([&] {
    TZoSharedMemory second(name, 8, 0, false);
    return !second.WasCreated();
  }));
}

TEST(ZoSharedMemoryTest, NewHeaderAndZeroData) {
  TZoSharedMemory block(UniqueName("header"), 64, 0, false);
  ASSERT_NE(block.AcquireMemory(false, 0), nullptr);
  const std::uint8_t* header = block.View();
  // A new block's 40-byte header holds the same two signature words at words 0-1 and again at 8-9,
  // 1 in word 2, the size 64 in word 3, and zeros elsewhere; the data after it starts zeroed.
  const std::uint32_t expected[] = {0xF4E0BC22, 0x7E2D81FE, 1, 64,         0,
                                    0,          0,          0, 0xF4E0BC22, 0x7E2D81FE};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Word(header, 4 * i), expected[i]) << "word " << i;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block.Data()[i], 0) << i;
  block.ReleaseMemory();
}

TEST(ZoSharedMemoryTest, ChangeCounterAndModified) {
  const std::string name = UniqueName("counter");
  TZoSharedMemory writer(name, 16, 0, true), other(name, 16, 0, true);
  ASSERT_NE(other.AcquireMemory(false, 0), nullptr);
  other.ReleaseMemory();  // other last saw counter 0
  // Releasing a write acquisition raises the change counter at header offset 24 to 1. Modified
  // reports whether that counter moved since the object's previous acquisition: writer's own write
  // does not count for it, while other last saw 0.
  ASSERT_NE(writer.AcquireMemory(true, 0), nullptr);
  writer.ReleaseMemory();
  ASSERT_NE(writer.AcquireMemory(false, 0), nullptr);
  EXPECT_EQ(Word(writer.View(), 24), 1u);
  EXPECT_FALSE(writer.Modified());
  writer.ReleaseMemory();
  ASSERT_NE(other.AcquireMemory(false, 0), nullptr);
  EXPECT_TRUE(other.Modified());
  other.ReleaseMemory();
  EXPECT_EQ(Thrown([&] { other.Modified(); }), "Shared memory " + name + ": Not acquired");
}

TEST(ZoSharedMemoryTest, LockTimeOutAndAcquisitionRules) {
  const std::string name = UniqueName("lock");
  TZoSharedMemory holder(name, 16, 0, true), other(name, 16, 0, true);
  ASSERT_NE(holder.AcquireMemory(false, 0), nullptr);
  // A read holder keeps writers out, so the 30 ms write attempt returns null and leaves other
  // unacquired.
  EXPECT_EQ(other.AcquireMemory(true, 30), nullptr);
  EXPECT_FALSE(other.IsAcquired());
  EXPECT_EQ(Thrown([&] { other.ReleaseMemory(); }), "Shared memory " + name + ": Not acquired");
  // Read access cannot be upgraded in place; the holder must release first and then acquire for
  // writing.
  EXPECT_EQ(Thrown([&] { holder.AcquireMemory(true, 0); }),
            "Shared memory " + name + ": Cannot upgrade read access to write access");
  holder.ReleaseMemory();
  ASSERT_NE(holder.AcquireMemory(true, 0), nullptr);
  // Acquisitions nest: each one needs its own release, and the block stays acquired until the
  // last.
  ASSERT_NE(holder.AcquireMemory(false, 0), nullptr);
  EXPECT_TRUE(holder.IsWriting()) << "nested acquisitions keep the outermost access";
  holder.SetLongs(0, 9);
  holder.ReleaseMemory();
  EXPECT_TRUE(holder.IsAcquired());
  holder.ReleaseMemory();
  EXPECT_FALSE(holder.IsAcquired());
  ASSERT_NE(other.AcquireMemory(true, 0), nullptr);
  other.ReleaseMemory();
}

TEST(ZoSharedMemoryTest, DestroyReleasesEveryNestedAcquisition) {
  const std::string name = UniqueName("nested");
  TZoSharedMemory other(name, 16, 0, true);
  {
    TZoSharedMemory holder(name, 16, 0, true);
    // There are three nested acquisitions and none is released; destroying holder must undo all of
    // them before other can write.
    ASSERT_NE(holder.AcquireMemory(true, 0), nullptr);
    ASSERT_NE(holder.AcquireMemory(true, 0), nullptr);
    ASSERT_NE(holder.AcquireMemory(false, 0), nullptr);
    EXPECT_FALSE(OnOtherThread([&] { return other.AcquireMemory(true, 0) != nullptr; }));
  }
  EXPECT_TRUE(OnOtherThread([&] {
    const bool acquired = other.AcquireMemory(true, 0) != nullptr;
    if (acquired) other.ReleaseMemory();
    return acquired;
  }));
}

TEST(ZoSharedMemoryTest, IndexChecksCannotWrap) {
  const std::string name = UniqueName("index");
  TZoSharedMemory block(name, 16, 0, false);
  ASSERT_NE(block.AcquireMemory(true, 0), nullptr);
  std::uint8_t buffer[4] = {};
  struct Case {
    std::uint32_t offset, count;
    bool ok;
  };
  // offset + count must not pass the 16-byte size: 12 + 4 ends exactly at 16, 16 + 0 is empty at
  // the end, and 13 + 4 reaches 17. The last two sums wrap in 32 bits (0xFFFFFFFF + 2 = 1,
  // 0xFFFFFFF0 + 0x20 = 0x10) and must still be refused.
  const Case cases[] = {{12, 4, true},
                        {13, 4, false},
                        {16, 0, true},
                        {0xFFFFFFFF, 2, false},
                        {0xFFFFFFF0, 0x20, false}};
  for (const Case& c : cases) {
    const std::string message = Thrown([&] { block.CheckIndex(c.offset, c.count); });
    EXPECT_EQ(message == "<nothing thrown>", c.ok) << c.offset << "+" << c.count << ": " << message;
  }
  EXPECT_EQ(Thrown([&] { block.WriteData(14, 4, buffer); }),
            "Shared memory " + name + ": Index out of range (14-17)");
  // Index 0x40000000 in 4-byte units is byte 0x100000000, and the message shows that full range,
  // so the product was not truncated to 32 bits.
  EXPECT_EQ(Thrown([&] { block.Longs(0x40000000); }),
            "Shared memory " + name + ": Index out of range (4294967296-4294967299)");
  // A block opened with maximum size 0 cannot be resized.
  EXPECT_EQ(Thrown([&] { block.Resize(20); }), "Shared memory " + name + ": Not resizable");
  block.ReleaseMemory();
  EXPECT_EQ(Thrown([&] { block.ReadData(0, 4, buffer); }),
            "Shared memory " + name + ": Not acquired");
}

TEST(ZoSharedMemoryTest, ResizableBlockGrowsUpToItsLimit) {
  const std::string name = UniqueName("grow");
  TZoSharedMemory block(name, 10, 4096, true);
  const std::uint32_t value = 77;
  EXPECT_EQ(Thrown([&] { block.Resize(20); }),
            "Shared memory " + name + ": Not acquired for writing")
      << "resizing needs the block held for writing";
  ASSERT_NE(block.AcquireMemory(true, 0), nullptr);
  // On a resizable block held for writing, a write past the current size grows the block: bytes
  // 16-19 make the size 20.
  block.WriteData(16, 4, &value);
  EXPECT_EQ(block.Size(), 20u);
  // Growth stops at the maximum, and 4096 + 4 would end past 4096.
  EXPECT_EQ(Thrown([&] { block.WriteData(4096, 4, &value); }),
            "Shared memory " + name + ": Index out of range (4096-4099)");
  EXPECT_EQ(Thrown([&] { block.Resize(5000); }),
            "Shared memory " + name + ": Requested size 5000 is greater than maximum size 4096");
  block.ReleaseMemory();
  // Opening with size 1 does not fail against the existing size 20; the opener sees the grown size
  // and the value written at data word 4, which is byte 16.
  TZoSharedMemory reader(name, 1, 4096, false);
  ASSERT_NE(reader.AcquireMemory(false, 0), nullptr);
  EXPECT_EQ(reader.Size(), 20u);
  EXPECT_EQ(reader.Longs(4), 77u);
  // Header offset 20 holds the committed size: 20 data bytes plus the 40-byte header, rounded by
  // ZoPageRound.
  EXPECT_EQ(Word(reader.View(), 20), ZoPageRound(20 + 40)) << "committed";
  reader.ReleaseMemory();
}

TEST(ZoSharedMemoryTest, DamagedSignatureCopyFailsEveryOpener) {
  const std::string name = UniqueName("damaged");
  TZoSharedMemory block(name, 32, 0, false);
  // Maps the block by name directly; 72 bytes is the 40-byte header plus 32 data bytes, and byte
  // 36 lies in the second signature copy.
  platform::ScopedHandle mapping(platform::CreateFileMappingObject(72, name));
  auto* view = static_cast<std::uint8_t*>(
      platform::MapViewOfMapping(mapping.Get(), platform::kFileMapWrite, 0, 0));
  ASSERT_NE(view, nullptr);
  view[36] ^= 0xFF;
  platform::UnmapViewOfMapping(view);
  const std::string corrupted = "Shared memory " + name + ": Shared memory block is corrupted";
  // A new opener and an acquisition on the existing object both detect the damage, and the failed
  // acquisition leaves nothing acquired.
  EXPECT_EQ(Thrown([&] { TZoSharedMemory opener(name, 32, 0, false); }), corrupted);
  EXPECT_EQ(Thrown([&] { block.AcquireMemory(false, 0); }), corrupted);
  EXPECT_FALSE(block.IsAcquired());
}

TEST(ZoSharedMemoryTest, HeaderSizeBeyondTheMappingIsNotRead) {
  const std::string name = UniqueName("oversize");
  TZoSharedMemory block(name, 1, 64, false);
  // 104 bytes is the header plus the 64-byte maximum. The size word at offset 12 is set to 2^30,
  // far beyond the mapping, and acquisition must then fail with a platform error.
  platform::ScopedHandle mapping(platform::CreateFileMappingObject(104, name));
  auto* view = static_cast<std::uint8_t*>(
      platform::MapViewOfMapping(mapping.Get(), platform::kFileMapWrite, 0, 0));
  const std::uint32_t huge = 1u << 30;
  std::memcpy(view + 12, &huge, 4);
  platform::UnmapViewOfMapping(view);
  EXPECT_THROW(block.AcquireMemory(false, 0), platform::PlatformError);
  EXPECT_FALSE(block.IsAcquired());
}

TEST(ZoSharedMemoryTest, StringsSnapshotsAndStreams) {
  const std::string name = UniqueName("text");
  TZoSharedMemory block(name, 8, 64, false);
  ASSERT_NE(block.AcquireMemory(true, 0), nullptr);
  // The string is stored with a terminating zero, so 11 characters make the size 12, and 64
  // characters would need 65 bytes, which is over the maximum 64.
  block.SetAsString("hello world");
  EXPECT_EQ(block.AsString(), "hello world");
  EXPECT_EQ(block.Size(), 12u);
  EXPECT_EQ(
      Thrown([&] { block.SetAsString(std::string(64, 'x')); }),
      "Shared memory " + name + ": String is too long to fit into shared memory block (size = 64)");
  // A snapshot is named with a + before the block name and can only be read; a snapshot of a
  // snapshot keeps the same name.
  auto snapshot = block.Snapshot();
  EXPECT_EQ(snapshot->Name(), "+" + name);
  EXPECT_EQ(snapshot->AsString(), "hello world");
  EXPECT_EQ(Thrown([&] { snapshot->AcquireMemory(true, 0); }),
            "Snapshot +" + name + ": Snapshot cannot be acquired for writing");
  EXPECT_EQ(Thrown([&] { snapshot->SetLongs(0, 1); }),
            "Snapshot +" + name + ": Snapshot cannot be modified");
  EXPECT_EQ(snapshot->Snapshot()->Name(), "+" + name);

  TZoSharedStream& stream = block.AsStream();
  // Once AsStream is used, direct pointers into the data are refused.
  EXPECT_EQ(Thrown([&] { block.DataPointer(0); }),
            "Shared memory " + name +
                ": Direct memory access is disabled because stream access is active");
  stream.Seek(0, TZoSharedStream::Origin::kEnd);
  const std::string tail = "-and-more";
  // Writing at the end of the 12-byte block moves the stream onto its own copy; position 100 lies
  // beyond that copy's 21 bytes and is rejected.
  EXPECT_EQ(stream.Write(tail.data(), 9), 9);  // beyond the end: an own copy takes it
  EXPECT_TRUE(stream.HasOwnCopy());
  EXPECT_EQ(Thrown([&] { stream.SetPosition(100); }),
            "Shared memory " + name + ": Invalid stream position 100");
  block.ReleaseMemory();  // copies the stream back
  ASSERT_NE(block.AcquireMemory(false, 0), nullptr);
  // The copy written back gives size 21: the 12 stored bytes, which include the zero after hello
  // world, plus the 9 appended.
  EXPECT_EQ(block.Size(), 21u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.Data()), 21),
            std::string("hello world\0-and-more", 21));
  char first[5] = {};
  TZoSharedStream& reading = block.AsStream();
  EXPECT_EQ(reading.Read(first, 5), 5);
  EXPECT_EQ(std::string(first, 5), "hello");
  // A stream taken under read access can read but refuses writes.
  EXPECT_EQ(Thrown([&] { reading.Write("x", 1); }),
            "Shared memory " + name + ": Not acquired for writing");
  block.ReleaseMemory();
}

}  // namespace
}  // namespace ostrel::concurrency
