// Process-local table of 32-bit object handles.
//
// Queue records carry an object reference in 4 bytes. A pointer does not fit
// on a 64-bit system, so a sender registers the object here and sends the
// handle; the receiver looks it up. A handle is the slot index (low 20 bits)
// and the slot's generation (high 12 bits, never 0), so 0 is never a handle
// and a handle whose object was removed stays invalid while its slot is
// reused. Lookups check the registered type: a handle of another type is
// unknown too. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace ostrel::concurrency {

class TZoObjectHandles {
 public:
  static constexpr std::uint32_t kIndexBits = 20;
  static constexpr std::uint32_t kMaxObjects = 1u << kIndexBits;

  // The one table of the process.
  static TZoObjectHandles& Process();

  // Registers object under its static type T. Throws std::runtime_error
  // when the table is full.
  template <typename T>
  std::uint32_t Add(T* object) {
    return AddRaw(object, typeid(T));
  }

  // The object of the handle, or nullptr when the handle is unknown, stale
  // or registered under another type.
  template <typename T>
  T* Find(std::uint32_t handle) const {
    return static_cast<T*>(FindRaw(handle, typeid(T)));
  }

  // Forgets the handle; false when it is unknown or stale.
  bool Remove(std::uint32_t handle);

  std::size_t Count() const;

 private:
  struct Slot {
    void* object = nullptr;
    const std::type_info* type = nullptr;
    std::uint32_t generation = 1;
  };

  std::uint32_t AddRaw(void* object, const std::type_info& type);
  void* FindRaw(std::uint32_t handle, const std::type_info& type) const;
  const Slot* SlotOf(std::uint32_t handle) const;

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::deque<std::uint32_t> free_;  // oldest freed first, so a slot rests long
  std::size_t count_ = 0;
};

}  // namespace ostrel::concurrency
