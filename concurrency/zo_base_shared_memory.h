// TZoBaseSharedMemory: the accessors shared by a live shared memory block
// and its snapshot.
//
// Data is reachable only while the object is acquired. Offsets are checked
// without overflow: Offset + Count <= Size passes; a block held for writing
// that is resizable grows up to SizeLimit; anything else raises
// "Shared memory %s: Index out of range (%d-%d)". While a stream is active,
// Longs and DataPointer are refused. Every failure is EZoSharedMemory unless
// stated otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ostrel::concurrency {

class TZoSharedStream;
class TZoSharedSnapshot;

inline constexpr std::uint32_t kZoSharedHeaderSize = 40;

class TZoBaseSharedMemory {
 public:
  virtual ~TZoBaseSharedMemory();
  TZoBaseSharedMemory(const TZoBaseSharedMemory&) = delete;
  TZoBaseSharedMemory& operator=(const TZoBaseSharedMemory&) = delete;

  virtual void CheckIndex(std::uint32_t offset, std::uint32_t count);
  virtual void CheckDirectAccess() const;
  virtual void FreeStream();
  virtual TZoSharedStream& AsStream();
  virtual std::string AsString() const;
  virtual bool WasCreated() const { return was_created_; }
  virtual void ReadData(std::uint32_t offset, std::uint32_t count, void* buffer) = 0;
  virtual bool IsWriting() const { return is_writing_; }
  virtual const std::string& Name() const { return name_; }
  virtual std::uint32_t Size() const;
  virtual std::uint32_t SizeLimit() const;
  virtual bool IsStreamActive() const { return stream_ != nullptr; }
  virtual void Resize(std::uint32_t new_size);
  virtual void SetAsString(const std::string& text);
  virtual void WriteData(std::uint32_t offset, std::uint32_t count, const void* buffer) = 0;
  virtual void SetSize(std::uint32_t size) { size_ = size; }
  virtual bool IsResizable() const { return max_size_ != 0; }
  virtual bool IsAcquired() const { return data_ != nullptr; }
  virtual std::uint8_t* AcquireMemory(bool for_writing, std::uint32_t timeout_ms) = 0;
  virtual std::unique_ptr<TZoSharedSnapshot> Snapshot() = 0;
  virtual void ReleaseMemory();

  std::uint32_t Longs(std::uint32_t index);
  void SetLongs(std::uint32_t index, std::uint32_t value);
  std::uint8_t* DataPointer(std::uint32_t offset);

  std::uint32_t MaxSize() const { return max_size_; }
  std::uint8_t* Data() const { return data_; }

 protected:
  TZoBaseSharedMemory();
  // "Shared memory <name>: <text>" (a snapshot's own prefix differs).
  virtual std::string Message(const std::string& text) const;
  [[noreturn]] void Fail(const std::string& text) const;
  void RequireAcquired() const;
  void RequireWriting() const;
  std::uint32_t LongOffset(std::uint32_t index) const;
  // The stream's own copy, when there is one.
  TZoSharedStream* Stream() const { return stream_.get(); }

  std::uint8_t* data_ = nullptr;
  bool is_writing_ = false;
  std::uint32_t max_size_ = 0;
  std::string name_;
  std::uint32_t size_ = 0;
  std::unique_ptr<TZoSharedStream> stream_;
  bool was_created_ = false;
};

}  // namespace ostrel::concurrency
