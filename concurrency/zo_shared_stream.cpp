/*
 * Reads and writes an acquired block's data through a position that indexes the block directly. A
 * write past the end of a resizable block, or any SetSize, moves the stream onto own_copy_ with
 * copy_position_, and every later call then uses the copy; the block's owner takes its bytes back
 * through CopyInto. Size, Position and SetPosition all act on whichever store is active.
 */
#include "concurrency/zo_shared_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "concurrency/zo_base_shared_memory.h"
#include "concurrency/zo_format.h"
#include "concurrency/zo_shared_memory_error.h"

namespace ostrel::concurrency {

TZoSharedStream::TZoSharedStream(TZoBaseSharedMemory& block) : block_(block) {}

std::int64_t TZoSharedStream::Size() const {
  // After the switch, the size is the copy's length and no longer the block's.
  return own_copy_ ? static_cast<std::int64_t>(own_copy_->size()) : block_.Size();
}

std::int64_t TZoSharedStream::Position() const { return own_copy_ ? copy_position_ : position_; }

std::uint8_t* TZoSharedStream::CurrentPointer() { return block_.Data() + position_; }

std::int64_t TZoSharedStream::Read(void* buffer, std::int64_t count) {
  // A zero or negative count reads nothing and leaves the position where it was.
  if (count <= 0) return 0;
  if (own_copy_) {
    const std::int64_t available =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(own_copy_->size()) - copy_position_);
    const std::int64_t n = std::min(count, available);
    if (n > 0) std::memcpy(buffer, own_copy_->data() + copy_position_, n);
    copy_position_ += n;
    return n;
  }
  const std::int64_t size = block_.Size();
  // At or past the end of the block, a read returns 0.
  if (position_ >= size) return 0;
  const std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, CurrentPointer(), n);
  position_ += n;
  return n;
}

std::int64_t TZoSharedStream::Write(const void* buffer, std::int64_t count) {
  // Checked before the count, so even a zero-byte write fails when the block is not acquired for
  // writing.
  if (!block_.IsAcquired() || !block_.IsWriting()) {
    throw EZoSharedMemory("Shared memory " + block_.Name() + ": Not acquired for writing");
  }
  if (count <= 0) return 0;
  // Example: size 10, position 8, count 5 moves a resizable block onto a copy; a fixed block
  // instead takes 2 bytes and returns 2.
  if (!own_copy_ && position_ + count > block_.Size() && block_.IsResizable()) MakeOwnCopy();
  if (own_copy_) {
    const std::int64_t end = copy_position_ + count;
    // Grows the copy to hold the write; it never shrinks here.
    if (end > static_cast<std::int64_t>(own_copy_->size())) own_copy_->resize(end);
    std::memcpy(own_copy_->data() + copy_position_, buffer, count);
    copy_position_ = end;
    return count;
  }
  // A fixed block truncates the write at its end and returns the bytes actually written.
  const std::int64_t n = std::min(count, std::max<std::int64_t>(0, block_.Size() - position_));
  if (n > 0) std::memcpy(CurrentPointer(), buffer, n);
  position_ += n;
  return n;
}

std::int64_t TZoSharedStream::Seek(std::int64_t offset, Origin origin) {
  // The base is 0, the current position, or the current size.
  const std::int64_t base = origin == Origin::kBeginning ? 0
                            : origin == Origin::kCurrent ? Position()
                                                         : Size();
  SetPosition(base + offset);
  return Position();
}

void TZoSharedStream::SetPosition(std::int64_t position) {
  // A position equal to Size() is allowed, so a write can append.
  if (position < 0 || position > Size()) {
    throw std::runtime_error(
        ZoFormat("Shared memory %s: Invalid stream position %d", {block_.Name(), position}));
  }
  if (own_copy_) {
    copy_position_ = position;
  } else {
    position_ = position;
  }
}

void TZoSharedStream::SetSize(std::int64_t size) {
  if (!block_.IsAcquired() || !block_.IsWriting()) {
    throw EZoSharedMemory("Shared memory " + block_.Name() + ": Not acquired for writing");
  }
  if (!block_.IsResizable()) {
    throw EZoSharedMemory("Shared memory " + block_.Name() + ": Not resizable");
  }
  // A negative size is rejected too, with the same message as an oversized one.
  if (size < 0 || size > block_.SizeLimit()) {
    throw EZoSharedMemory(
        ZoFormat("Shared memory %s: Requested size %d is greater than maximum size %d",
                 {block_.Name(), size, block_.SizeLimit()}));
  }
  // Even shrinking moves onto a copy, so the block keeps its bytes until the copy is written back.
  if (!own_copy_) MakeOwnCopy();
  own_copy_->resize(static_cast<std::size_t>(size));
  // Pulls the position back when the copy shrinks below it.
  copy_position_ = std::min(copy_position_, size);
}

void TZoSharedStream::MakeOwnCopy() {
  if (own_copy_) return;
  const std::uint32_t size = block_.Size();
  // Copies the block's current bytes and carries the position over, so the stream keeps its place.
  own_copy_.emplace(block_.Data(), block_.Data() + size);
  copy_position_ = position_;
}

void TZoSharedStream::CopyInto(std::uint8_t* target, std::uint32_t capacity) const {
  if (own_copy_) {
    // At most capacity bytes are copied; ReleaseMemory resizes the block to the stream's size
    // first, so all of it fits.
    const std::size_t n = std::min<std::size_t>(own_copy_->size(), capacity);
    if (n > 0) std::memcpy(target, own_copy_->data(), n);
  }
  // Without an own copy every write went to the block already.
}

}  // namespace ostrel::concurrency
