// TZoSharedStream: a byte stream over an acquired block.
//
// Reads and in-place writes go to the block's data (a write may fill up to
// the last byte). A write that does not fit a resizable block moves the
// stream onto an own copy, which takes that write and all later ones; the
// block's outermost write release copies it back. Positions stay within
// 0..Size ("Shared memory %s: Invalid stream position %d", std::runtime_error).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::concurrency {

class TZoBaseSharedMemory;

class TZoSharedStream {
 public:
  enum class Origin { kBeginning, kCurrent, kEnd };

  explicit TZoSharedStream(TZoBaseSharedMemory& block);

  std::int64_t Read(void* buffer, std::int64_t count);
  std::int64_t Write(const void* buffer, std::int64_t count);
  std::int64_t Seek(std::int64_t offset, Origin origin);
  void SetSize(std::int64_t size);
  std::int64_t Size() const;
  std::int64_t Position() const;

  virtual void MakeOwnCopy();
  virtual std::uint8_t* CurrentPointer();
  virtual bool HasOwnCopy() const { return own_copy_.has_value(); }
  virtual void SetPosition(std::int64_t position);
  virtual ~TZoSharedStream() = default;

  // Copies the whole stream content into `target` (at most `capacity` bytes).
  void CopyInto(std::uint8_t* target, std::uint32_t capacity) const;

 private:
  std::optional<std::vector<std::uint8_t>> own_copy_;
  std::int64_t copy_position_ = 0;
  TZoBaseSharedMemory& block_;
  std::int64_t position_ = 0;
};

}  // namespace ostrel::concurrency
