// Datagrams between the UDP server's receiving thread, which only empties
// the socket, and its listener thread, which handles them: in arrival order,
// one batch per receive call. Bounded in bytes: when the listener falls that
// far behind, the receiver waits and the socket's own buffer takes the rest.
// Batches are recycled, so a steady stream allocates nothing.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel::syslog {

struct ReceivedDatagram {
  std::uint32_t offset = 0;  // into DatagramBatch::bytes
  std::uint32_t size = 0;
  sockaddr_in peer{};
};

struct DatagramBatch {
  std::string bytes;
  std::vector<ReceivedDatagram> items;
};

class DatagramQueue {
 public:
  explicit DatagramQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // An empty batch to fill, recycled when one is at hand.
  DatagramBatch Empty();
  // Waits while the queue is full; false (batch dropped) once closed.
  bool Push(DatagramBatch batch);
  // Waits for the next batch; false once closed, or finished and empty.
  bool Pop(DatagramBatch& batch);
  void Recycle(DatagramBatch batch);
  // The receiver has ended: what is queued is still handed out.
  void Finish();
  // Stop at once: waiting and later calls return false.
  void Close();

 private:
  const std::size_t max_bytes_;
  std::mutex lock_;
  std::condition_variable ready_;  // a batch, finish or close
  std::condition_variable room_;   // bytes left, or close
  std::deque<DatagramBatch> queued_;
  std::vector<DatagramBatch> spare_;
  std::size_t queued_bytes_ = 0;
  bool finished_ = false;
  bool closed_ = false;
};

}  // namespace ostrel::syslog
