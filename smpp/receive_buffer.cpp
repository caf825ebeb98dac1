/*
 * Keeps received octets packed from offset 0: the receiver writes at Tail then calls Commit, or
 * calls Append, and readers peek or take from the front. ReceiveData shifts what is left down, so
 * the next read again starts at 0.
 */
#include "smpp/receive_buffer.h"

#include <algorithm>
#include <cstring>

namespace ostrel::smpp {

void TReceiveBuffer::Commit(int n) { count_ += std::clamp(n, 0, FreeSpace()); }

int TReceiveBuffer::Append(const void* src, int n) {
  const int take = std::clamp(n, 0, FreeSpace());
  if (take > 0) std::memcpy(Tail(), src, static_cast<size_t>(take));
  count_ += take;
  return take;
}

int TReceiveBuffer::PeekData(void* Buffer, int Count) const {
  const int n = std::clamp(Count, 0, count_);
  if (n > 0) std::memcpy(Buffer, data_.data(), static_cast<size_t>(n));
  return n;
}

int TReceiveBuffer::ReceiveData(void* Buffer, int Count) {
  const int n = PeekData(Buffer, Count);
  if (n > 0) {
    std::memmove(data_.data(), data_.data() + n, static_cast<size_t>(count_ - n));
    count_ -= n;
  }
  return n;
}

}  // namespace ostrel::smpp
