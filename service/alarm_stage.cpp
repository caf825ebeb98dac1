#include "service/alarm_stage.h"

#include <memory>
#include <utility>

#include "alarms/alarm_builders.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "foundation/messages.h"
#include "foundation/system_log.h"
#include "platform/inet/connection_failure.h"
#include "service/alarm_channels.h"

namespace ostrel::service {
namespace {

using concurrency::TZoTPWorkItem;
using ItemList = std::vector<std::unique_ptr<TZoTPWorkItem>>;

// Each channel's item for a message refused by the stage, reported `count`
// times as the pool reports a refused one.
void ReportRefused(const foundation::Settings& s, const std::string& source, std::size_t count) {
  if (count == 0) return;
  ItemList items;
  WalkChannelAlarms(
      s, source, std::string(),
      [&](AlarmChannel, std::unique_ptr<TZoTPWorkItem> item) { items.push_back(std::move(item)); });
  for (auto& item : items) {
    item->SetStatus(concurrency::wisRejected, concurrency::kQueueTooLongText);
    for (std::size_t i = 0; i < count; ++i) LogAlarmWorkItemDone(*item);
  }
}

}  // namespace

TAlarmStage::TAlarmStage(std::function<concurrency::TZoThreadPoolManager*()> pool)
    : pool_(std::move(pool)), thread_([this] { Run(); }) {}

TAlarmStage::~TAlarmStage() { Drain(); }

void TAlarmStage::Post(const foundation::SettingsSnapshot& settings,
                       std::vector<PendingAlarm>& alarms) {
  if (alarms.empty()) return;
  bool wake = false, here = false;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // A stopped stage, or a sleeping one with nothing held and a few alarms
    // to build: waking its thread would cost more than the work itself.
    here = stopped_ || (idle_ && held_.empty() && refused_.forwarded + refused_.local == 0 &&
                        alarms.size() <= kBuildHereMessages);
    if (!here) {
      const std::size_t room = kMaxHeldMessages - held_count_;
      if (alarms.size() > room) {
        // The newest beyond the room are refused; their texts go now.
        refused_.settings = settings;
        for (std::size_t i = room; i < alarms.size(); ++i) {
          const bool forwarded = !alarms::IsLocalSource(*settings, alarms[i].source);
          std::string& source = forwarded ? refused_.forwarded_source : refused_.local_source;
          ++(forwarded ? refused_.forwarded : refused_.local);
          if (source.empty()) source = alarms[i].source;
        }
        alarms.resize(room);
      }
      held_count_ += alarms.size();
      if (!alarms.empty()) held_.push_back(Held{settings, std::move(alarms)});
      alarms.clear();
      // A gathering thread is woken once the chunk is full, not before.
      wake = idle_ || (gathering_ && held_count_ >= kChunkMessages);
      idle_ = false;
      if (wake) gathering_ = false;
    }
  }
  if (wake) wake_.notify_one();
  if (here) {
    Held held{settings, std::move(alarms)};
    alarms.clear();
    Refused none;
    Process(std::span<Held>(&held, 1), none);
  }
}

void TAlarmStage::Drain() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void TAlarmStage::Run() noexcept {
  // Swapped with held_ at each take: the emptied list's room serves the next
  // posts.
  std::vector<Held> held;
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_pass{};
  for (;;) {
    held.clear();
    Refused refused;
    {
      std::unique_lock<std::mutex> hold(lock_);
      idle_ = true;
      wake_.wait(hold, [&] {
        return !held_.empty() || refused_.forwarded + refused_.local > 0 || stopping_;
      });
      idle_ = false;
      if (!stopping_ && held_count_ < kChunkMessages &&
          Clock::now() - last_pass < std::chrono::milliseconds(kStreamGapMs)) {
        gathering_ = true;
        wake_.wait_for(hold, std::chrono::microseconds(kGatherUs),
                       [&] { return !gathering_ || stopping_; });
        gathering_ = false;
      }
      if (held_.empty() && refused_.forwarded + refused_.local == 0) {
        stopped_ = true;  // stopping, with nothing left
        return;
      }
      held.swap(held_);
      held_count_ = 0;
      std::swap(refused, refused_);
    }
    try {
      Process(held, refused);
    } catch (const std::exception& e) {
      // What was not yet built is lost: said, and the stage goes on.
      ReportCreatingError(platform::TrimMessage(e.what()));
    } catch (...) {
      ReportCreatingError("Unknown error");
    }
    last_pass = Clock::now();
  }
}

void TAlarmStage::Process(std::span<Held> held, Refused& refused) {
  concurrency::TZoThreadPoolManager* pool = pool_ ? pool_() : nullptr;
  if (pool != nullptr) {
    // Scheduled a few dozen at a time as they are built, so the pool's
    // threads start on the first while the rest are made. The list is the
    // calling thread's, kept from one call to the next (ScheduleBatch empties
    // it, keeping its room): a call allocates no list of its own.
    thread_local ItemList items;
    items.clear();
    auto schedule = [&] {
      if (items.empty()) return;
      try {
        pool->ScheduleBatch(std::move(items), 0);
      } catch (const std::exception& e) {
        ReportCreatingError(platform::TrimMessage(e.what()));
      } catch (...) {
        ReportCreatingError("Unknown error");
      }
      items.clear();
    };
    for (Held& h : held) {
      for (PendingAlarm& a : h.alarms) {
        WalkChannelAlarms(*h.settings, a.source, std::move(a.text),
                          [&](AlarmChannel, std::unique_ptr<TZoTPWorkItem> item) {
                            items.push_back(std::move(item));
                          });
        if (items.size() >= kChunkMessages) schedule();
      }
      h.alarms.clear();
    }
    schedule();
  }
  if (refused.settings) {
    try {
      ReportRefused(*refused.settings, refused.forwarded_source, refused.forwarded);
      ReportRefused(*refused.settings, refused.local_source, refused.local);
    } catch (...) {
      foundation::WriteSystemLog(foundation::kErr00403, foundation::llError);
    }
  }
}

}  // namespace ostrel::service
