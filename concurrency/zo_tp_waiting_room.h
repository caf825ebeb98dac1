// TZoTPWaitingRoom: which scheduled item runs, waits or is refused, and
// which waiting item runs next when room comes. Guarded by its owner's lock.
//
// Items are grouped in channels by their class (one channel per kind of
// alarm). The three limits hold for the whole pool:
// - MaxPooled > 0: at most that many items are claimed (handed over or
//   running) at a time.
// - MaxQueueLength > 0: at most that many wait; an item is refused only when
//   that many already wait.
// - MaxQueuedTime: a waiting item older than that is refused.
// Shares never refuse what the limits have room for. A channel is present
// while it has items claimed or waiting, or had one scheduled within the
// last kPresenceMs; each present channel's share is an equal part of each
// limit.
// - Running places: while several channels are present none claims more than
//   its share, so a channel whose peer stalls cannot hold every place; an
//   item kept out that way waits. A freed place goes to the waiting channel
//   furthest below its share (fewest claimed), its oldest item first; on a
//   tie the oldest head.
// - A full waiting room: the newcomer is refused when its channel would hold
//   more than its share; otherwise the newest waiting item of the channel
//   furthest above its share is refused in its place.
// Alone, a channel may use all of both. Within a channel items run in the
// order they were scheduled.
#pragma once

#include <cstdint>
#include <typeindex>
#include <vector>

#include "concurrency/zo_tp_item_list.h"

namespace ostrel::concurrency {

class TZoTPWorkItem;

class TZoTPWaitingRoom {
 public:
  static constexpr std::int64_t kPresenceMs = 1000;

  enum class Admission { kRun, kWait, kRefuse };

  // Room for this many kinds of item is made up front: admitting an item
  // of a kind seen before never allocates (the owner's lock is held).
  static constexpr std::size_t kReservedChannels = 32;
  TZoTPWaitingRoom() { channels_.reserve(kReservedChannels); }

  void SetMaxPooled(std::int32_t value) { max_pooled_ = value; }
  void SetMaxQueueLength(std::int32_t value) { max_queue_length_ = value; }
  void SetMaxQueuedTime(std::int32_t seconds) { max_queued_time_ = seconds; }
  std::int32_t MaxPooled() const { return max_pooled_; }

  // Gives the item its channel (a new kind gets one, which may allocate);
  // the item.
  TZoTPWorkItem* Classify(TZoTPWorkItem& item) {
    ChannelOf(item);
    return &item;
  }

  // A newly scheduled item: claimed (kRun), kept waiting, or to be refused.
  // When it waits in a full room, *evicted is the waiting item it displaced
  // (to be refused), else null.
  Admission Admit(TZoTPWorkItem& item, std::int64_t now_ms, TZoTPWorkItem** evicted);

  // The claim of an item that ran (or could not be handed over) ends.
  void Release(TZoTPWorkItem& item);

  // The next waiting item that may run now, claimed; null when none. Items
  // found past MaxQueuedTime on the way are taken out into `expired`.
  TZoTPWorkItem* NextToRun(std::int64_t now_ms, TZoTPItemList& expired);

  // Every waiting item past MaxQueuedTime, taken out.
  void TakeExpired(std::int64_t now_ms, TZoTPItemList& expired);

  // Waiting items with this ID (-1: all), taken out into `taken`, newest first.
  void TakeWaiting(std::int32_t id, TZoTPItemList& taken);

  // Milliseconds until something may change without a run ending: the
  // oldest head's deadline, or a share that frees when a channel's presence
  // lapses; -1 when nothing waits.
  std::int64_t NextCheckIn(std::int64_t now_ms) const;

  std::size_t WaitingCount() const { return waiting_; }
  std::int32_t ClaimedCount() const { return claimed_; }

 private:
  struct Channel {
    std::type_index kind;
    std::int32_t claimed = 0;
    TZoTPItemList waiting;
    std::int64_t last_seen_ms = 0;
  };

  Channel& ChannelOf(TZoTPWorkItem& item);
  bool Present(const Channel& c, std::int64_t now_ms) const;
  std::int32_t PresentCount(std::int64_t now_ms) const;
  bool MayClaim(const Channel& c, std::int32_t present) const;
  // With the room full: the channel whose newest waiting item gives way to a
  // newcomer of `newcomer`'s channel, or null when the newcomer is refused.
  Channel* GivesWay(const Channel& newcomer, std::int32_t present);
  bool Expired(const TZoTPWorkItem& item, std::int64_t now_ms) const;
  void Claim(Channel& c);

  std::int32_t max_pooled_ = 0;
  std::int32_t max_queue_length_ = 0;
  std::int32_t max_queued_time_ = 0;
  std::vector<Channel> channels_;  // one per kind of item seen; never many
  std::size_t waiting_ = 0;
  std::int32_t claimed_ = 0;
};

}  // namespace ostrel::concurrency
