// TAlarmStage: builds the service's alarm items off the intake threads and
// schedules them on the pool in batches.
//
// The intake hands over the alarms of one receive call at a time (Post): one
// lock pass, and a wake only when the stage's thread is idle; it never waits
// for the stage's work. The thread builds each message's items in channel
// order (service/alarm_channels.h) and schedules them with ScheduleBatch a
// few dozen at a time, in the order received: one lock pass and at most one
// wake per chunk, not per item.
//
// What the stage holds is bounded: past kMaxHeldMessages not yet taken by
// its thread, a message's alarms are refused as the pool refuses them
// (status 7, "Execution queue is too long.") and logged as such by the
// stage's thread; nothing is dropped silently. Alarms taken before the pool
// exists are dropped, as the intake drops them then.
//
// A small post while the stage sleeps with nothing held is built and
// scheduled by the caller itself (kBuildHereMessages); that keeps the order,
// as the stage holds nothing older. Drain (or destruction) schedules what is
// held and ends the thread; a later Post works on the caller's thread.
//
// While messages stream in (the thread's last pass ended within
// kStreamGapMs), a wake that finds fewer than a chunk held waits up to
// kGatherUs for the rest of one: a stream then costs the stage and the
// pool's threads a wake per chunk, not per receive call.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings.h"

namespace ostrel::concurrency {
class TZoThreadPoolManager;
}

namespace ostrel::service {

struct PendingAlarm {
  std::string source;
  std::string text;
};

class TAlarmStage {
 public:
  static constexpr std::size_t kMaxHeldMessages = 16384;
  // A post of at most this many while the stage sleeps with nothing held is
  // built and scheduled by the caller: at a low rate a wake per message
  // cost more than the items.
  static constexpr std::size_t kBuildHereMessages = 4;
  // Items scheduled per ScheduleBatch, and what a gathering wake waits for.
  static constexpr std::size_t kChunkMessages = 64;
  static constexpr int kGatherUs = 100;
  static constexpr int kStreamGapMs = 2;

  explicit TAlarmStage(std::function<concurrency::TZoThreadPoolManager*()> pool);
  ~TAlarmStage();
  TAlarmStage(const TAlarmStage&) = delete;
  TAlarmStage& operator=(const TAlarmStage&) = delete;

  // Intake threads: takes the alarms (leaves `alarms` empty), all read with
  // `settings`.
  void Post(const foundation::SettingsSnapshot& settings, std::vector<PendingAlarm>& alarms);
  void Drain();

 private:
  struct Held {
    foundation::SettingsSnapshot settings;
    std::vector<PendingAlarm> alarms;
  };
  // Alarms refused for want of room, counted by whether they are forwarded.
  struct Refused {
    foundation::SettingsSnapshot settings;
    std::string forwarded_source, local_source;
    std::size_t forwarded = 0, local = 0;
  };

  void Run() noexcept;
  void Process(std::span<Held> held, Refused& refused);

  std::function<concurrency::TZoThreadPoolManager*()> pool_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<Held> held_;      // guarded by lock_
  std::size_t held_count_ = 0;  // messages in held_
  Refused refused_;             // guarded by lock_
  bool idle_ = false;           // the thread waits for work
  bool gathering_ = false;      // the thread waits for the rest of a chunk
  bool stopping_ = false;
  bool stopped_ = false;  // the thread has ended
  std::thread thread_;
};

}  // namespace ostrel::service
