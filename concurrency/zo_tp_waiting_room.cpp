/*
 * Decides, under its owner's lock, whether a scheduled item runs now, waits or is refused, and
 * which waiting item runs when a place frees. Items are grouped into channels by dynamic type.
 * ChannelOf caches a channel index in each item. Admit, NextToRun and Release keep two totals in
 * step with the per-channel counts: claimed_ and waiting_. PresentCount feeds the equal shares
 * used by both MayClaim and GivesWay. TakeExpired, TakeWaiting and NextCheckIn let the owner take
 * out expired or cancelled items and learn how long it may sleep.
 */
#include "concurrency/zo_tp_waiting_room.h"

#include <algorithm>
#include <typeinfo>

#include "concurrency/zo_tp_work_item.h"

namespace ostrel::concurrency {

TZoTPWaitingRoom::Channel& TZoTPWaitingRoom::ChannelOf(TZoTPWorkItem& item) {
  // A negative channel_ means the item has no channel yet. A new kind appends a channel, and since
  // channels are never erased here, the cached index stays valid.
  if (item.channel_ < 0) {
    const std::type_index kind(typeid(item));
    auto it = std::find_if(channels_.begin(), channels_.end(),
                           [&](const Channel& c) { return c.kind == kind; });
    if (it == channels_.end()) {
      channels_.push_back(Channel{kind, 0, {}, 0});
      it = channels_.end() - 1;
    }
    item.channel_ = static_cast<std::int32_t>(it - channels_.begin());
  }
  return channels_[static_cast<std::size_t>(item.channel_)];
}

bool TZoTPWaitingRoom::Present(const Channel& c, std::int64_t now_ms) const {
  // A channel with nothing claimed or waiting stays present for kPresenceMs after its last
  // schedule. With last_seen_ms 5000 it is present at 5999 and absent at 6000.
  return c.claimed > 0 || !c.waiting.empty() || now_ms - c.last_seen_ms < kPresenceMs;
}

std::int32_t TZoTPWaitingRoom::PresentCount(std::int64_t now_ms) const {
  std::int32_t n = 0;
  for (const Channel& c : channels_) n += Present(c, now_ms) ? 1 : 0;
  // Never less than 1, so MayClaim's division and GivesWay's products always use a nonzero count.
  return std::max(n, 1);
}

bool TZoTPWaitingRoom::MayClaim(const Channel& c, std::int32_t present) const {
  if (max_pooled_ <= 0) return true;
  if (claimed_ >= max_pooled_) return false;
  // The share is the ceiling of max_pooled_ / present, at least 1. With max_pooled_ 5 and 2
  // present channels it is 3 each, and the earlier claimed_ check still caps the total at 5.
  const std::int32_t share = std::max(1, (max_pooled_ + present - 1) / present);
  return c.claimed < share;
}

bool TZoTPWaitingRoom::Expired(const TZoTPWorkItem& item, std::int64_t now_ms) const {
  // With enqueue at 10000 ms and a limit of 30 s, the deadline is 40000. The item expires only
  // once now passes 40000.
  const std::int64_t deadline =
      item.enqueue_monotonic_ms_ + static_cast<std::int64_t>(max_queued_time_) * 1000;
  return now_ms > deadline;
}

void TZoTPWaitingRoom::Claim(Channel& c) {
  ++c.claimed;
  ++claimed_;
}

TZoTPWaitingRoom::Channel* TZoTPWaitingRoom::GivesWay(const Channel& newcomer,
                                                      std::int32_t present) {
  // Shares compared as waiting * present against the room, exactly: with
  // the newcomer's channel at or below its share, some other channel is
  // strictly above its own.
  const auto room = static_cast<std::int64_t>(max_queue_length_);
  const auto p = static_cast<std::int64_t>(present);
  // Here room is 6 and present is 3. A newcomer whose channel already holds 1 gives (1+1)*3 = 6,
  // which is not above 6. One whose channel holds 2 gives 9, so it is refused.
  if ((static_cast<std::int64_t>(newcomer.waiting.size()) + 1) * p > room) return nullptr;
  Channel* furthest = nullptr;
  for (Channel& c : channels_) {
    if (&c == &newcomer || c.waiting.empty()) continue;
    // On a tie the channel whose newest item came last gives it up.
    if (furthest == nullptr || c.waiting.size() > furthest->waiting.size() ||
        (c.waiting.size() == furthest->waiting.size() &&
         c.waiting.back()->arrival_ > furthest->waiting.back()->arrival_)) {
      furthest = &c;
    }
  }
  // In the same case, a channel with 3 waiting gives 9 > 6, so it gives up its newest item. A
  // channel with 2 gives 6, which is within its share, so the newcomer is refused.
  if (furthest == nullptr || static_cast<std::int64_t>(furthest->waiting.size()) * p <= room) {
    return nullptr;
  }
  return furthest;
}

TZoTPWaitingRoom::Admission TZoTPWaitingRoom::Admit(TZoTPWorkItem& item, std::int64_t now_ms,
                                                    TZoTPWorkItem** evicted) {
  *evicted = nullptr;
  Channel& c = ChannelOf(item);
  c.last_seen_ms = now_ms;
  const std::int32_t present = PresentCount(now_ms);
  // Behind its own channel's waiting items it waits too: a channel keeps its order.
  if (c.waiting.empty() && MayClaim(c, present)) {
    Claim(c);
    return Admission::kRun;
  }
  // Eviction happens only when the room is full. One item out and the newcomer in leaves waiting_
  // unchanged.
  if (max_queue_length_ > 0 && waiting_ >= static_cast<std::size_t>(max_queue_length_)) {
    Channel* over = GivesWay(c, present);
    if (over == nullptr) return Admission::kRefuse;
    *evicted = over->waiting.pop_back();
    --waiting_;
  }
  c.waiting.push_back(&item);
  ++waiting_;
  return Admission::kWait;
}

void TZoTPWaitingRoom::Release(TZoTPWorkItem& item) {
  // An item never classified holds no claim, so there is nothing to release.
  if (item.channel_ < 0) return;
  Channel& c = channels_[static_cast<std::size_t>(item.channel_)];
  --c.claimed;
  --claimed_;
}

TZoTPWorkItem* TZoTPWaitingRoom::NextToRun(std::int64_t now_ms, TZoTPItemList& expired) {
  if (waiting_ == 0) return nullptr;
  // Expired items are taken out first so none of them can be chosen to run.
  TakeExpired(now_ms, expired);
  const std::int32_t present = PresentCount(now_ms);
  // Shares are equal, so the channel furthest below its share is the one
  // with the fewest claimed; the oldest head on a tie.
  Channel* best = nullptr;
  for (Channel& c : channels_) {
    if (c.waiting.empty() || !MayClaim(c, present)) continue;
    if (best == nullptr || c.claimed < best->claimed ||
        (c.claimed == best->claimed &&
         c.waiting.front()->arrival_ < best->waiting.front()->arrival_)) {
      best = &c;
    }
  }
  if (best == nullptr) return nullptr;
  // The chosen item is claimed before it is returned, so the caller already holds its place.
  TZoTPWorkItem* item = best->waiting.pop_front();
  --waiting_;
  Claim(*best);
  return item;
}

void TZoTPWaitingRoom::TakeExpired(std::int64_t now_ms, TZoTPItemList& expired) {
  if (waiting_ == 0) return;
  for (Channel& c : channels_) {
    // Within a channel the oldest come first.
    while (!c.waiting.empty() && Expired(*c.waiting.front(), now_ms)) {
      expired.push_back(c.waiting.pop_front());
      --waiting_;
    }
  }
}

void TZoTPWaitingRoom::TakeWaiting(std::int32_t id, TZoTPItemList& taken) {
  // Newest first across channels: each channel's newest matching item is a
  // candidate, the latest arrival of them goes next.
  if (waiting_ == 0) return;
  // The lambda walks from the channel's newest item backwards and returns the first item matching
  // id, where -1 matches any.
  auto newest_match = [id](const Channel& c) {
    for (TZoTPWorkItem* item = c.waiting.back(); item != nullptr; item = c.waiting.Prev(item)) {
      if (id == -1 || item->id_ == id) return item;
    }
    return static_cast<TZoTPWorkItem*>(nullptr);
  };
  // Each round removes the single latest-arrived match across all channels, so `taken` comes out
  // newest first. The loop ends when no channel has a match left.
  for (;;) {
    Channel* from = nullptr;
    TZoTPWorkItem* next = nullptr;
    for (Channel& c : channels_) {
      TZoTPWorkItem* candidate = newest_match(c);
      if (candidate != nullptr && (next == nullptr || candidate->arrival_ > next->arrival_)) {
        next = candidate;
        from = &c;
      }
    }
    if (next == nullptr) return;
    from->waiting.Remove(next);
    --waiting_;
    taken.push_back(next);
  }
}

std::int64_t TZoTPWaitingRoom::NextCheckIn(std::int64_t now_ms) const {
  if (waiting_ == 0) return -1;
  std::int64_t next = -1;
  auto consider = [&](std::int64_t in_ms) {
    // A deadline already past is clamped to 0, which asks for an immediate check.
    in_ms = std::max<std::int64_t>(in_ms, 0);
    if (next < 0 || in_ms < next) next = in_ms;
  };
  for (const Channel& c : channels_) {
    if (!c.waiting.empty()) {
      const std::int64_t deadline = c.waiting.front()->enqueue_monotonic_ms_ +
                                    static_cast<std::int64_t>(max_queued_time_) * 1000;
      // The +1 matches Expired's strict comparison. With deadline 40000 and now 39000 the wait is
      // 1001 ms, ending at 40001, when the head expires.
      consider(deadline - now_ms + 1);
    }
    // A share grows when an idle channel's presence lapses.
    if (c.claimed == 0 && c.waiting.empty() && now_ms - c.last_seen_ms < kPresenceMs) {
      consider(c.last_seen_ms + kPresenceMs - now_ms);
    }
  }
  return next;
}

}  // namespace ostrel::concurrency
