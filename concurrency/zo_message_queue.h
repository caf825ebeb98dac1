// The shared-memory message queue: a named, bounded ring of small records
// that any number of writers post into and exactly one reader takes from.
//
// Objects of a queue Q: the block Q+"$MessageQueueShm" (Size + 9 bytes, with
// its lock), the auto-reset event Q+"$NewMessageEvt", the mutex
// Q+"$InitializationMtx" and, held open by the reader for its lifetime, the
// marker Q+"$SingleReaderMtx". Data area: u32 read offset, u32 write offset,
// then a ring of Size + 1 bytes; empty when the offsets are equal; a record
// goes in only when the free bytes exceed its length, so at most Size bytes
// are queued. Record: u8 flags, then u32 kind (bit 0), id (bit 1), reserved
// (bit 2), and u32 length + bytes (bit 3); each field may wrap.
// Its lock is held for one record's copy, so a wait for it that runs past
// kZoQueueLockTimeoutMs meets a stuck holder (or a program of the user that
// keeps it for ever): the queue's users wait no longer than that.
// Results: 0 done, 1 lock time-out, 2 no room (post) or empty (get),
// 3 the ring was found damaged (offsets or a length outside the ring): it is
// reset to empty and nothing is read or written. A queue object is used by
// one thread at a time (the block's lock nests per object, not per thread).
// Every party of one queue uses the same Size, else construction fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "concurrency/zo_shared_memory.h"
#include "platform/kernel/kernel_objects.h"

namespace ostrel::concurrency {

inline constexpr std::uint8_t kZoQueueResultDone = 0;
inline constexpr std::uint8_t kZoQueueResultTimeout = 1;
inline constexpr std::uint8_t kZoQueueResultNoRoom = 2;  // also "empty"
inline constexpr std::uint8_t kZoQueueResultFormat = 3;

inline constexpr std::uint32_t kZoQueueLockTimeoutMs = 10000;

struct ZoQueueRecord {
  std::uint8_t flags = 0;
  std::uint32_t kind = 0;
  std::uint32_t id = 0;
  std::uint32_t reserved = 0;
  std::string data;
};

class TZoMessageQueue {
 public:
  virtual ~TZoMessageQueue();
  TZoMessageQueue(const TZoMessageQueue&) = delete;
  TZoMessageQueue& operator=(const TZoMessageQueue&) = delete;

  // Writes the fields `flags` selects. Timeout in ms (kInfinite allowed).
  std::uint8_t PostRecord(std::uint32_t timeout_ms, std::uint8_t flags, std::uint32_t kind,
                          std::uint32_t id, std::uint32_t reserved, const std::string& data);

  const std::string& Name() const { return name_; }
  std::uint32_t TotalSize() const { return total_size_; }
  std::string SingleReaderMutexName() const { return name_ + "$SingleReaderMtx"; }
  platform::ObjectHandle NewMessageEvent() const { return new_message_event_; }

  // Record length for the flags and data length (bytes in the ring).
  static std::uint64_t RecordLength(std::uint8_t flags, std::uint64_t data_length);

 protected:
  // Makes or opens the block, the event and the mutex. A subclass calls
  // Attach() at the end of its own constructor (and Detach() if it throws).
  TZoMessageQueue(const std::string& name, std::uint32_t size);
  virtual void Attach() = 0;
  virtual void Detach() = 0;

  // These run with the block acquired for writing.
  std::uint32_t FreeSpace();
  bool IsEmpty();
  std::uint8_t ReadRecord(bool remove, ZoQueueRecord& record);
  std::uint8_t WriteRecord(std::uint8_t flags, std::uint32_t kind, std::uint32_t id,
                           std::uint32_t reserved, const std::string& data);
  void ReadBytes(void* target, std::uint32_t count);
  void WriteBytes(const void* source, std::uint32_t count);

  platform::ObjectHandle initialization_mutex_ = platform::kNullHandle;
  std::unique_ptr<TZoSharedMemory> memory_;

 private:
  std::uint32_t RingLength() const { return total_size_ - 8; }
  // False (after resetting the ring) when an offset lies outside the ring.
  bool OffsetsValid();
  void ResetRing();
  std::uint32_t Offset(int word);
  void SetOffset(int word, std::uint32_t value);
  void Close() noexcept;

  std::string name_;
  platform::ObjectHandle new_message_event_ = platform::kNullHandle;
  std::uint32_t total_size_ = 0;
};

}  // namespace ostrel::concurrency
