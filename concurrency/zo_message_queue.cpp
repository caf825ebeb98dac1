/*
 * Implements the shared ring of a queue on top of the named block, plus the new-message event and
 * the initialization mutex that the constructor opens. The two u32 offsets at the start of the
 * block's data are read and written through Offset and SetOffset, and WriteBytes and ReadBytes
 * copy across the ring's end while advancing one of them. WriteRecord and ReadRecord check the
 * offsets first and then move one record field by field. PostRecord takes the block's lock, writes
 * one record and sets the new-message event only when the record went in; the ring routines assume
 * that lock is held.
 */
#include "concurrency/zo_message_queue.h"

#include <cstring>

#include "concurrency/dsi_win32.h"
#include "concurrency/zo_security.h"
#include "concurrency/zo_sync_error.h"

namespace ostrel::concurrency {
namespace {

// Flag bits select the optional fields, in the order they are written and read.
constexpr std::uint8_t kFlagKind = 1;
constexpr std::uint8_t kFlagId = 2;
constexpr std::uint8_t kFlagReserved = 4;
constexpr std::uint8_t kFlagData = 8;
constexpr std::uint32_t kRingStart = 8;  // after the two offsets

// True for an empty name too, since find_first_not_of then finds nothing.
bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

}  // namespace

TZoMessageQueue::TZoMessageQueue(const std::string& name, std::uint32_t size) : name_(name) {
  if (IsBlank(name)) throw EZoSync("Name is not set");
  // Keeps size + 9 plus the block header within 32 bits, so the request below cannot wrap.
  if (size > 0xFFFFFFFFu - 9 - kZoSharedHeaderSize) {
    throw EZoSync("Message queue " + name + ": size too large");
  }
  try {
    // Nine bytes beyond Size: eight for the two offsets and one for the ring byte that always
    // stays free.
    memory_ = std::make_unique<TZoSharedMemory>(name + "$MessageQueueShm", size + 9, 0, true);
    // Taken from the block, not from size; RingLength is this minus the eight offset bytes.
    total_size_ = memory_->Size();
    new_message_event_ = ZoCreateEvent(false, false, name + "$NewMessageEvt");
    if (!new_message_event_) platform::ThrowLastPlatformError();
    initialization_mutex_ = ZoCreateMutex(false, name + "$InitializationMtx");
    if (!initialization_mutex_) platform::ThrowLastPlatformError();
  } catch (...) {
    // A throwing constructor runs no destructor, so Close releases whatever was made before the
    // failure.
    Close();
    throw;
  }
}

TZoMessageQueue::~TZoMessageQueue() { Close(); }

void TZoMessageQueue::Close() noexcept {
  CloseHandleAndZero(new_message_event_);
  CloseHandleAndZero(initialization_mutex_);
  memory_.reset();
}

// Returns 64 bits so a data length near 4 GiB cannot wrap. Example: flags 0x0B with 10 data bytes
// gives 1 + 4 + 4 + (4 + 10) = 23.
std::uint64_t TZoMessageQueue::RecordLength(std::uint8_t flags, std::uint64_t data_length) {
  std::uint64_t length = 1;
  if (flags & kFlagKind) length += 4;
  if (flags & kFlagId) length += 4;
  if (flags & kFlagReserved) length += 4;
  if (flags & kFlagData) length += 4 + data_length;
  return length;
}

std::uint32_t TZoMessageQueue::Offset(int word) {
  std::uint32_t value;
  std::memcpy(&value, memory_->Data() + 4 * word, 4);
  return value;
}

void TZoMessageQueue::SetOffset(int word, std::uint32_t value) {
  std::memcpy(memory_->Data() + 4 * word, &value, 4);
}

void TZoMessageQueue::ResetRing() {
  SetOffset(0, 0);
  SetOffset(1, 0);
}

bool TZoMessageQueue::OffsetsValid() {
  if (Offset(0) < RingLength() && Offset(1) < RingLength()) return true;
  ResetRing();
  return false;
}

std::uint32_t TZoMessageQueue::FreeSpace() {
  const std::uint32_t read = Offset(0), write = Offset(1);
  // Equal offsets (empty) fall through to the whole ring. Example with a ring of 11: read 3, write
  // 7 gives 3 + 11 - 7 = 7; read 7, write 3 gives 4.
  if (write < read) return read - write;
  return read + RingLength() - write;
}

bool TZoMessageQueue::IsEmpty() { return Offset(0) == Offset(1); }

void TZoMessageQueue::WriteBytes(const void* source, std::uint32_t count) {
  const std::uint32_t offset = Offset(1);
  const std::uint32_t position = offset + kRingStart;
  const std::uint32_t to_end = total_size_ - position;
  std::uint8_t* data = memory_->Data();
  const auto* bytes = static_cast<const std::uint8_t*>(source);
  // to_end is the bytes from the write position to the block's end. A count equal to to_end takes
  // the else branch and leaves the offset at 0, so it never equals RingLength. Example, ring 11,
  // offset 9, count 4: to_end 2, two bytes at the end, two at the start, offset 2.
  if (count < to_end) {
    std::memcpy(data + position, bytes, count);
    SetOffset(1, offset + count);
  } else {
    std::memcpy(data + position, bytes, to_end);
    std::memcpy(data + kRingStart, bytes + to_end, count - to_end);
    SetOffset(1, count - to_end);
  }
}

// Mirror of WriteBytes on the read offset; the caller makes sure count bytes are queued.
void TZoMessageQueue::ReadBytes(void* target, std::uint32_t count) {
  const std::uint32_t offset = Offset(0);
  const std::uint32_t position = offset + kRingStart;
  const std::uint32_t to_end = total_size_ - position;
  const std::uint8_t* data = memory_->Data();
  auto* bytes = static_cast<std::uint8_t*>(target);
  if (count < to_end) {
    std::memcpy(bytes, data + position, count);
    SetOffset(0, offset + count);
  } else {
    std::memcpy(bytes, data + position, to_end);
    std::memcpy(bytes + to_end, data + kRingStart, count - to_end);
    SetOffset(0, count - to_end);
  }
}

std::uint8_t TZoMessageQueue::WriteRecord(std::uint8_t flags, std::uint32_t kind, std::uint32_t id,
                                          std::uint32_t reserved, const std::string& data) {
  if (!OffsetsValid()) return kZoQueueResultFormat;
  // Requiring strictly more free space keeps one byte unused, so a full ring never brings the
  // write offset onto the read offset, which would read as empty.
  if (FreeSpace() <= RecordLength(flags, data.size())) return kZoQueueResultNoRoom;
  // Fields go in flag order, each value copied in host byte order.
  WriteBytes(&flags, 1);
  if (flags & kFlagKind) WriteBytes(&kind, 4);
  if (flags & kFlagId) WriteBytes(&id, 4);
  if (flags & kFlagReserved) WriteBytes(&reserved, 4);
  if (flags & kFlagData) {
    const auto length = static_cast<std::uint32_t>(data.size());
    WriteBytes(&length, 4);
    if (length > 0) WriteBytes(data.data(), length);
  }
  return kZoQueueResultDone;
}

std::uint8_t TZoMessageQueue::ReadRecord(bool remove, ZoQueueRecord& record) {
  if (!OffsetsValid()) return kZoQueueResultFormat;
  if (IsEmpty()) return kZoQueueResultNoRoom;
  const std::uint32_t start = Offset(0);
  // Bytes actually queued: no field may claim more than this.
  std::uint32_t queued = RingLength() - FreeSpace();
  // Refuses any field longer than the bytes still queued, so a damaged flags byte or length cannot
  // read past the write offset.
  auto take = [&](void* target, std::uint32_t count) {
    if (count > queued) return false;
    ReadBytes(target, count);
    queued -= count;
    return true;
  };
  ZoQueueRecord read;
  bool ok = take(&read.flags, 1);
  if (ok && (read.flags & kFlagKind)) ok = take(&read.kind, 4);
  if (ok && (read.flags & kFlagId)) ok = take(&read.id, 4);
  if (ok && (read.flags & kFlagReserved)) ok = take(&read.reserved, 4);
  if (ok && (read.flags & kFlagData)) {
    std::uint32_t length = 0;
    // The length is checked before the resize, so a damaged length cannot cause a huge allocation.
    ok = take(&length, 4) && length <= queued;
    if (ok) {
      read.data.resize(length);
      if (length > 0) ok = take(read.data.data(), length);
    }
  }
  if (!ok) {
    // A failed read has already moved the read offset, so the ring is emptied rather than left
    // mid-record.
    ResetRing();
    return kZoQueueResultFormat;
  }
  // Fields the record does not carry leave the caller's values unchanged.
  record.flags = read.flags;
  if (read.flags & kFlagKind) record.kind = read.kind;
  if (read.flags & kFlagId) record.id = read.id;
  if (read.flags & kFlagReserved) record.reserved = read.reserved;
  if (read.flags & kFlagData) record.data = std::move(read.data);
  // A peek: the read offset goes back to where the record started.
  if (!remove) SetOffset(0, start);
  return kZoQueueResultDone;
}

std::uint8_t TZoMessageQueue::PostRecord(std::uint32_t timeout_ms, std::uint8_t flags,
                                         std::uint32_t kind, std::uint32_t id,
                                         std::uint32_t reserved, const std::string& data) {
  // On a time-out nothing in the ring is touched.
  if (!memory_->AcquireMemory(true, timeout_ms)) return kZoQueueResultTimeout;
  std::uint8_t result;
  try {
    result = WriteRecord(flags, kind, id, reserved, data);
    // Set only when a record went in; the event is auto-reset, so several posts before the reader
    // wakes may give a single wake-up.
    if (result == kZoQueueResultDone) platform::SetEventObject(new_message_event_);
  } catch (...) {
    // The lock is released on every path, exceptions included.
    memory_->ReleaseMemory();
    throw;
  }
  memory_->ReleaseMemory();
  return result;
}

}  // namespace ostrel::concurrency
