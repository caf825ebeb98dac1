// The 8192-octet receive queue of a TCP client: received octets not yet
// taken, always starting at offset 0. Touched by one thread only (the
// connection's receive thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel::smpp {

class TReceiveBuffer {
 public:
  static constexpr int kCapacity = 8192;

  int BytesRead() const { return count_; }
  int FreeSpace() const { return kCapacity - count_; }
  bool Full() const { return count_ == kCapacity; }

  // Where the next received octets go, and how many were put there.
  uint8_t* Tail() { return data_.data() + count_; }
  void Commit(int n);

  // Appends up to FreeSpace() octets; returns how many were taken.
  int Append(const void* src, int n);

  // Copies min(Count, BytesRead) octets from the start; the queue is unchanged.
  int PeekData(void* Buffer, int Count) const;
  // The same, then removes those octets and moves the rest to the start.
  int ReceiveData(void* Buffer, int Count);

  void Clear() { count_ = 0; }

 private:
  std::array<uint8_t, kCapacity> data_{};
  int count_ = 0;
};

}  // namespace ostrel::smpp
