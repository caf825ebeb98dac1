/*
 * Holds a private copy of a block's data taken when it is constructed. Reads come from that copy;
 * writing, or acquiring for writing, fails through Fail, whose text Message prefixes with the
 * snapshot's name.
 */
#include "concurrency/zo_shared_snapshot.h"

#include <cstring>

#include "concurrency/zo_shared_stream.h"

namespace ostrel::concurrency {

TZoSharedSnapshot::TZoSharedSnapshot(const std::string& name, std::uint32_t size,
                                     const void* source)
    : copy_(size + std::size_t{1}) {  // one spare byte keeps Data non-null for size 0
  // Marked with a leading "+"; Snapshot strips it again, so a snapshot of a snapshot is also named
  // "+name", not "++name".
  name_ = "+" + name;
  size_ = size;
  // A maximum size of 0 makes the snapshot fixed in size.
  max_size_ = 0;
  // The copy is skipped for size 0, so source may then be null.
  if (size > 0) std::memcpy(copy_.data(), source, size);
  data_ = copy_.data();
}

// Frees any stream still open over the copy before copy_ goes away.
TZoSharedSnapshot::~TZoSharedSnapshot() { FreeStream(); }

std::string TZoSharedSnapshot::Message(const std::string& text) const {
  return "Snapshot " + name_ + ": " + text;
}

void TZoSharedSnapshot::ReadData(std::uint32_t offset, std::uint32_t count, void* buffer) {
  CheckIndex(offset, count);
  std::memcpy(buffer, data_ + offset, count);
}

void TZoSharedSnapshot::WriteData(std::uint32_t, std::uint32_t, const void*) {
  Fail("Snapshot cannot be modified");
}

std::uint8_t* TZoSharedSnapshot::AcquireMemory(bool for_writing, std::uint32_t) {
  if (for_writing) Fail("Snapshot cannot be acquired for writing");
  return data_;
}

std::unique_ptr<TZoSharedSnapshot> TZoSharedSnapshot::Snapshot() {
  // Copies this snapshot's own data into an independent one under the base name.
  return std::make_unique<TZoSharedSnapshot>(name_.substr(1), size_, data_);
}

}  // namespace ostrel::concurrency
