/*
 * Holds the checks and accessors that live and snapshot shared blocks share. A derived class
 * supplies ReadData, WriteData, AcquireMemory and Snapshot, and a non-null data_ marks the block
 * as acquired. Once AsStream has created a stream, Longs and DataPointer are refused until
 * FreeStream or ReleaseMemory drops it. Every refusal goes through Fail, which throws
 * EZoSharedMemory with the prefix from the overridable Message.
 */
#include "concurrency/zo_base_shared_memory.h"

#include <cstring>

#include "concurrency/zo_format.h"
#include "concurrency/zo_shared_memory_error.h"
#include "concurrency/zo_shared_stream.h"

namespace ostrel::concurrency {

TZoBaseSharedMemory::TZoBaseSharedMemory() = default;
TZoBaseSharedMemory::~TZoBaseSharedMemory() = default;

std::string TZoBaseSharedMemory::Message(const std::string& text) const {
  return "Shared memory " + name_ + ": " + text;
}

void TZoBaseSharedMemory::Fail(const std::string& text) const {
  throw EZoSharedMemory(Message(text));
}

void TZoBaseSharedMemory::RequireAcquired() const {
  if (!IsAcquired()) Fail("Not acquired");
}

void TZoBaseSharedMemory::RequireWriting() const {
  if (!IsAcquired() || !IsWriting()) Fail("Not acquired for writing");
}

void TZoBaseSharedMemory::CheckIndex(std::uint32_t offset, std::uint32_t count) {
  // In 32 bits, offset 0xFFFFFFFF with count 2 would wrap to 1 and pass. In 64 bits the end is
  // 0x100000001 and is rejected.
  const std::uint64_t end = std::uint64_t{offset} + count;  // cannot wrap
  if (end <= size_) return;  // the block's own size, not a stream copy's
  if (IsAcquired() && IsWriting() && end <= SizeLimit()) {
    // The base Resize throws "Not resizable", so a block can only grow here when a derived class
    // overrides Resize.
    Resize(static_cast<std::uint32_t>(end));
    return;
  }
  // The message shows the first and last index asked for. For example, offset 10 with count 4 on a
  // 12-byte block gives "(10-13)".
  Fail(ZoFormat("Index out of range (%d-%d)", {std::int64_t{offset}, std::int64_t(end) - 1}));
}

void TZoBaseSharedMemory::CheckDirectAccess() const {
  if (stream_) Fail("Direct memory access is disabled because stream access is active");
}

void TZoBaseSharedMemory::FreeStream() { stream_.reset(); }

TZoSharedStream& TZoBaseSharedMemory::AsStream() {
  RequireAcquired();
  if (!stream_) stream_ = std::make_unique<TZoSharedStream>(*this);
  return *stream_;
}

std::string TZoBaseSharedMemory::AsString() const {
  RequireAcquired();
  const std::uint32_t size = Size();
  const void* zero = std::memchr(data_, 0, size);
  const std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data_) : size;
  return std::string(reinterpret_cast<const char*>(data_), length);
}

std::uint32_t TZoBaseSharedMemory::Size() const {
  // While a writer's stream holds its own copy, the size reported is the copy's size, not size_.
  if (IsAcquired() && IsWriting() && stream_ && stream_->HasOwnCopy()) {
    return static_cast<std::uint32_t>(stream_->Size());
  }
  return size_;
}

std::uint32_t TZoBaseSharedMemory::SizeLimit() const { return IsResizable() ? max_size_ : Size(); }

void TZoBaseSharedMemory::Resize(std::uint32_t) { Fail("Not resizable"); }

void TZoBaseSharedMemory::SetAsString(const std::string& text) {
  RequireAcquired();
  RequireWriting();
  // The test is >= because the terminating zero byte needs room too: with a limit of 8, at most 7
  // characters fit.
  if (text.size() >= SizeLimit()) {
    Fail(ZoFormat("String is too long to fit into shared memory block (size = %d)", {SizeLimit()}));
  }
  const auto length = static_cast<std::uint32_t>(text.size());
  // A resizable block is set to exactly the text plus its zero byte, so it can shrink as well as
  // grow.
  if (IsResizable()) Resize(length + 1);
  WriteData(0, length, text.data());
  const std::uint8_t zero = 0;
  WriteData(length, 1, &zero);
}

void TZoBaseSharedMemory::ReleaseMemory() { FreeStream(); }

std::uint32_t TZoBaseSharedMemory::LongOffset(std::uint32_t index) const {
  const std::uint64_t offset = std::uint64_t{index} * 4;
  // The product is computed in 64 bits, and the limit keeps offset + 3 within 32 bits. For
  // example, index 0x40000000 gives 0x100000000 and fails.
  if (offset > 0xFFFFFFFFu - 4) {
    Fail(ZoFormat("Index out of range (%d-%d)", {offset, offset + 3}));
  }
  return static_cast<std::uint32_t>(offset);
}

std::uint32_t TZoBaseSharedMemory::Longs(std::uint32_t index) {
  CheckDirectAccess();
  std::uint32_t value = 0;
  ReadData(LongOffset(index), 4, &value);
  return value;
}

void TZoBaseSharedMemory::SetLongs(std::uint32_t index, std::uint32_t value) {
  CheckDirectAccess();
  WriteData(LongOffset(index), 4, &value);
}

std::uint8_t* TZoBaseSharedMemory::DataPointer(std::uint32_t offset) {
  // The stream check comes first, so with a stream active the caller gets the stream error even
  // when the block is not acquired.
  CheckDirectAccess();
  RequireAcquired();
  CheckIndex(offset, 1);
  return data_ + offset;
}

}  // namespace ostrel::concurrency
