/*
 * Keeps the process's handle table: a vector of slots, a queue of freed indexes and a count, all
 * under one mutex. Adding takes the oldest freed slot or appends one; removing clears the slot,
 * bumps its generation and queues the index. A lookup succeeds only when the handle's generation
 * and the stored type both match.
 */
#include "concurrency/zo_object_handles.h"

#include <stdexcept>

namespace ostrel::concurrency {
namespace {
constexpr std::uint32_t kIndexMask = TZoObjectHandles::kMaxObjects - 1;
constexpr std::uint32_t kGenerationMask = 0xFFF;

std::uint32_t MakeHandle(std::uint32_t index, std::uint32_t generation) {
  // Example: index 5 with generation 1 gives 0x00100005.
  return (generation << TZoObjectHandles::kIndexBits) | index;
}
}  // namespace

TZoObjectHandles& TZoObjectHandles::Process() {
  // Never deleted, so it stays usable while other statics are destroyed; a function-local static
  // is created once, even under concurrent first calls.
  static TZoObjectHandles* table = new TZoObjectHandles;
  return *table;
}

std::uint32_t TZoObjectHandles::AddRaw(void* object, const std::type_info& type) {
  if (object == nullptr) throw std::invalid_argument("TZoObjectHandles: nil object");
  std::lock_guard lock(mutex_);
  std::uint32_t index;
  if (!free_.empty()) {
    index = free_.front();
    free_.pop_front();
  } else {
    // Only an empty free list grows the vector, up to kMaxObjects slots.
    if (slots_.size() >= kMaxObjects) throw std::runtime_error("TZoObjectHandles: table is full");
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  slot.object = object;
  slot.type = &type;
  ++count_;
  return MakeHandle(index, slot.generation);
}

const TZoObjectHandles::Slot* TZoObjectHandles::SlotOf(std::uint32_t handle) const {
  const std::uint32_t index = handle & kIndexMask;
  const std::uint32_t generation = handle >> kIndexBits;
  if (index >= slots_.size()) return nullptr;
  const Slot& slot = slots_[index];
  // A null object marks a free slot.
  if (slot.object == nullptr || slot.generation != generation) return nullptr;
  return &slot;
}

void* TZoObjectHandles::FindRaw(std::uint32_t handle, const std::type_info& type) const {
  std::lock_guard lock(mutex_);
  const Slot* slot = SlotOf(handle);
  // Exact type match: an object registered under a derived type is not found under its base.
  if (slot == nullptr || *slot->type != type) return nullptr;
  return slot->object;
}

bool TZoObjectHandles::Remove(std::uint32_t handle) {
  std::lock_guard lock(mutex_);
  if (SlotOf(handle) == nullptr) return false;
  const std::uint32_t index = handle & kIndexMask;
  Slot& slot = slots_[index];
  slot.object = nullptr;
  slot.type = nullptr;
  slot.generation = (slot.generation & kGenerationMask) + 1;
  // Wraps 0xFFF + 1 back to 1, skipping 0; a slot's handle value repeats only after 4095 removals.
  if (slot.generation > kGenerationMask) slot.generation = 1;
  free_.push_back(index);
  --count_;
  return true;
}

std::size_t TZoObjectHandles::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace ostrel::concurrency
