/*
 * Keeps an intrusive doubly linked list of work items. The prev/next pointers live in each item's
 * links_ array, indexed by the list's chain, so one item can sit on a kBooks list and a kReady
 * list at the same time. push_back, Remove, the pops and Append only relink pointers and adjust
 * size_, so none of them allocates.
 */
#include "concurrency/zo_tp_item_list.h"

#include <utility>

#include "concurrency/zo_tp_work_item.h"

namespace ostrel::concurrency {

TZoTPItemList::TZoTPItemList(TZoTPItemList&& other) noexcept : chain_(other.chain_) {
  Append(other);
}

TZoTPItemList& TZoTPItemList::operator=(TZoTPItemList&& other) noexcept {
  if (this != &other) {
    head_ = tail_ = nullptr;
    size_ = 0;
    Append(other);
  }
  return *this;
}

TZoTPLink& TZoTPItemList::LinkOf(const TZoTPWorkItem* item) const {
  // The const_cast lets const Next and Prev reach the link stored inside the item; chain_ picks
  // which of the item's two links this list uses.
  return const_cast<TZoTPWorkItem*>(item)->links_[static_cast<int>(chain_)];
}

TZoTPWorkItem* TZoTPItemList::Next(const TZoTPWorkItem* item) const { return LinkOf(item).next; }

TZoTPWorkItem* TZoTPItemList::Prev(const TZoTPWorkItem* item) const { return LinkOf(item).prev; }

void TZoTPItemList::push_back(TZoTPWorkItem* item) {
  TZoTPLink& link = LinkOf(item);
  link.prev = tail_;
  link.next = nullptr;
  if (tail_ != nullptr) {
    LinkOf(tail_).next = item;
  } else {
    head_ = item;
  }
  tail_ = item;
  ++size_;
}

void TZoTPItemList::Remove(TZoTPWorkItem* item) {
  TZoTPLink& link = LinkOf(item);
  if (link.prev != nullptr) {
    LinkOf(link.prev).next = link.next;
  } else {
    head_ = link.next;
  }
  if (link.next != nullptr) {
    LinkOf(link.next).prev = link.prev;
  } else {
    tail_ = link.prev;
  }
  // Resetting the link gives the removed item null neighbours, the state push_back expects before
  // it goes on another list of this chain.
  link = TZoTPLink{};
  --size_;
}

TZoTPWorkItem* TZoTPItemList::pop_front() {
  TZoTPWorkItem* item = head_;
  if (item != nullptr) Remove(item);
  return item;
}

TZoTPWorkItem* TZoTPItemList::pop_back() {
  TZoTPWorkItem* item = tail_;
  if (item != nullptr) Remove(item);
  return item;
}

void TZoTPItemList::Append(TZoTPItemList& other) {
  // An empty other changes nothing, and returning here keeps tail_ from being set to other's null
  // tail.
  if (other.head_ == nullptr) return;
  if (tail_ != nullptr) {
    LinkOf(tail_).next = other.head_;
    LinkOf(other.head_).prev = tail_;
  } else {
    head_ = other.head_;
  }
  tail_ = other.tail_;
  // The splice costs the same whatever the sizes: 3 items plus 2 gives size_ 5. Emptying other
  // right after keeps those 2 from being counted on both lists.
  size_ += other.size_;
  other.head_ = other.tail_ = nullptr;
  other.size_ = 0;
}

}  // namespace ostrel::concurrency
