// TZoTPItemList: a list of work items threaded through the items themselves,
// so the pool's books never allocate while its lock is held: an allocation
// that fails there could leave an item counted and never reported.
//
// An item has two links. kBooks holds it in exactly one of: a channel's
// waiting line, the in-flight list (handed over or running), a list taken
// out to be reported, or the done backlog. kReady holds a handed-over item
// in its channel's ready line besides. A list neither owns nor frees its
// items; the caller guards it with the lock of whatever holds it.
#pragma once

#include <cstddef>

namespace ostrel::concurrency {

class TZoTPWorkItem;

enum class TZoTPChain { kBooks = 0, kReady = 1 };

struct TZoTPLink {
  TZoTPWorkItem* prev = nullptr;
  TZoTPWorkItem* next = nullptr;
};

class TZoTPItemList {
 public:
  TZoTPItemList() = default;
  explicit TZoTPItemList(TZoTPChain chain) : chain_(chain) {}
  TZoTPItemList(const TZoTPItemList&) = delete;
  TZoTPItemList& operator=(const TZoTPItemList&) = delete;
  // Takes the other's items; the other is left empty. Both on one chain.
  TZoTPItemList(TZoTPItemList&& other) noexcept;
  TZoTPItemList& operator=(TZoTPItemList&& other) noexcept;

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  TZoTPWorkItem* front() const { return head_; }
  TZoTPWorkItem* back() const { return tail_; }
  // The item after / before `item` in this list; null at the end.
  TZoTPWorkItem* Next(const TZoTPWorkItem* item) const;
  TZoTPWorkItem* Prev(const TZoTPWorkItem* item) const;

  // The item must be on no list of this chain.
  void push_back(TZoTPWorkItem* item);
  // The item must be on this list.
  void Remove(TZoTPWorkItem* item);
  TZoTPWorkItem* pop_front();  // null when empty
  TZoTPWorkItem* pop_back();   // null when empty
  // Appends every item of `other` (same chain), leaving it empty.
  void Append(TZoTPItemList& other);

 private:
  TZoTPLink& LinkOf(const TZoTPWorkItem* item) const;

  TZoTPChain chain_ = TZoTPChain::kBooks;
  TZoTPWorkItem* head_ = nullptr;
  TZoTPWorkItem* tail_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace ostrel::concurrency
