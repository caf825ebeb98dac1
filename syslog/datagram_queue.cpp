/*
 * Hands batches from the receiving thread to the listener under one mutex. Push waits on room_
 * while the byte bound is reached, Pop waits on ready_, and each wakes the other after a change.
 * Empty and Recycle keep up to 16 used batches so their buffers are used again. Finish lets the
 * queue drain, while Close stops both sides at once.
 */
#include "syslog/datagram_queue.h"

namespace ostrel::syslog {
namespace {
// Spare batches above this count are freed rather than kept.
constexpr std::size_t kSpareBatches = 16;
}

DatagramBatch DatagramQueue::Empty() {
  std::lock_guard<std::mutex> lock(lock_);
  // With no spare at hand a new, unallocated batch is returned.
  if (spare_.empty()) return {};
  DatagramBatch batch = std::move(spare_.back());
  spare_.pop_back();
  // clear empties the contents but keeps the allocated buffers for the next fill.
  batch.bytes.clear();
  batch.items.clear();
  return batch;
}

bool DatagramQueue::Push(DatagramBatch batch) {
  std::unique_lock<std::mutex> lock(lock_);
  // A batch larger than the bound still goes in alone.
  room_.wait(lock, [&] {
    return closed_ || queued_.empty() || queued_bytes_ + batch.bytes.size() <= max_bytes_;
  });
  if (closed_) return false;
  queued_bytes_ += batch.bytes.size();
  queued_.push_back(std::move(batch));
  ready_.notify_one();
  return true;
}

bool DatagramQueue::Pop(DatagramBatch& batch) {
  std::unique_lock<std::mutex> lock(lock_);
  ready_.wait(lock, [&] { return closed_ || finished_ || !queued_.empty(); });
  // Once closed, anything still queued is not handed out; once finished, Pop returns false only
  // after the queue is empty.
  if (closed_ || queued_.empty()) return false;
  batch = std::move(queued_.front());
  queued_.pop_front();
  queued_bytes_ -= batch.bytes.size();
  room_.notify_one();
  return true;
}

void DatagramQueue::Recycle(DatagramBatch batch) {
  std::lock_guard<std::mutex> lock(lock_);
  // A 17th spare is dropped, and its memory with it.
  if (spare_.size() < kSpareBatches) spare_.push_back(std::move(batch));
}

void DatagramQueue::Finish() {
  std::lock_guard<std::mutex> lock(lock_);
  finished_ = true;
  ready_.notify_all();
}

void DatagramQueue::Close() {
  std::lock_guard<std::mutex> lock(lock_);
  closed_ = true;
  ready_.notify_all();
  room_.notify_all();
}

}  // namespace ostrel::syslog
