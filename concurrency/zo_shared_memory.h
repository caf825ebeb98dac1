// TZoSharedMemory: a block of memory shared by name, with a 40-byte header.
//
// Header (little-endian): signature F4E0BC22 7E2D81FE, version 1, size,
// maximum size (0 = fixed), committed bytes (page-rounded; 0 when fixed),
// u64 change counter, the signature again at 32; the data area follows,
// zero-filled when created. Objects: the mapping N, the initialization
// mutex N+"$MTX" (held only while the mapping is created or checked), and
// with use_lock a TZoSWMR named N+"$SWMR" that guards the contents.
// AcquireMemory locks and maps (null on lock time-out); ReleaseMemory counts
// a write in the change counter, unmaps and unlocks. Acquisitions nest per
// object, keeping the outermost access. An object is used by one thread at
// a time. Destruction releases every nested acquisition.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "concurrency/zo_base_shared_memory.h"
#include "concurrency/zo_swmr.h"
#include "platform/kernel/kernel_objects.h"

namespace ostrel::concurrency {

inline constexpr std::uint32_t kZoSignature1 = 0xF4E0BC22;
inline constexpr std::uint32_t kZoSignature2 = 0x7E2D81FE;
inline constexpr std::uint32_t kZoInitTimeoutMs = 10000;

// The system page size, read once.
std::uint32_t ZoPageSize();
// 0 stays 0; n becomes the next whole number of pages.
std::uint64_t ZoPageRound(std::uint64_t bytes);

class TZoSharedMemory : public TZoBaseSharedMemory {
 public:
  TZoSharedMemory(const std::string& name, std::uint32_t size, std::uint32_t max_size,
                  bool use_lock);
  ~TZoSharedMemory() override;

  void ReadData(std::uint32_t offset, std::uint32_t count, void* buffer) override;
  void Resize(std::uint32_t new_size) override;
  void WriteData(std::uint32_t offset, std::uint32_t count, const void* buffer) override;
  void SetSize(std::uint32_t size) override;
  std::uint8_t* AcquireMemory(bool for_writing, std::uint32_t timeout_ms) override;
  std::unique_ptr<TZoSharedSnapshot> Snapshot() override;
  void ReleaseMemory() override;

  // Another object wrote since this one last released.
  virtual bool Modified();

  std::int32_t AcquireCount() const { return acquire_count_; }
  // The header while mapped (tests inspect it), else null.
  const std::uint8_t* View() const { return view_; }

 protected:
  virtual std::uint8_t* MapView(std::uint32_t access, std::uint32_t requested_size,
                                bool get_from_header, bool initialize);
  virtual bool OpenOrCreate();
  virtual void UnmapView(std::uint8_t*& view);

 private:
  std::uint32_t HeaderWord(std::uint32_t offset) const;
  void SetHeaderWord(std::uint32_t offset, std::uint32_t value);
  std::uint64_t ChangeCounter() const;
  void Close() noexcept;

  std::uint8_t* view_ = nullptr;
  std::size_t view_length_ = 0;
  std::uint32_t map_access_ = platform::kFileMapRead;
  platform::ObjectHandle mapping_ = platform::kNullHandle;
  platform::ObjectHandle init_mutex_ = platform::kNullHandle;
  std::uint64_t last_seen_counter_ = 0;
  std::unique_ptr<TZoSWMR> lock_;
  std::int32_t acquire_count_ = 0;
};

}  // namespace ostrel::concurrency
