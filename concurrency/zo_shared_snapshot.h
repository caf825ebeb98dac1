// TZoSharedSnapshot: an own, read-only copy of a block's data, named "+"
// and the block's name. It is always acquired (for reading); acquiring for
// writing or writing raises EZoSharedMemory "Snapshot %s: ...".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "concurrency/zo_base_shared_memory.h"

namespace ostrel::concurrency {

class TZoSharedSnapshot : public TZoBaseSharedMemory {
 public:
  TZoSharedSnapshot(const std::string& name, std::uint32_t size, const void* source);
  ~TZoSharedSnapshot() override;

  void ReadData(std::uint32_t offset, std::uint32_t count, void* buffer) override;
  bool IsWriting() const override { return false; }
  void WriteData(std::uint32_t offset, std::uint32_t count, const void* buffer) override;
  bool IsAcquired() const override { return true; }
  std::uint8_t* AcquireMemory(bool for_writing, std::uint32_t timeout_ms) override;
  std::unique_ptr<TZoSharedSnapshot> Snapshot() override;

 protected:
  std::string Message(const std::string& text) const override;

 private:
  std::vector<std::uint8_t> copy_;
};

}  // namespace ostrel::concurrency
