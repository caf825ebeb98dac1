// The alarm fan-out and the handlers of the alarm pool's reports.
//
// SendAlarms is called by the intake for every message while any channel is
// enabled; it schedules one work item per enabled channel in the fixed order
// (service/alarm_channels.h). SendAlarmBatch takes the alarms of one receive
// call instead and leaves building and scheduling to the stage's thread
// (service/alarm_stage.h); Drain schedules what it holds, before the pool
// goes. AlarmWorkItemDone logs every alarm that failed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "service/alarm_stage.h"

namespace ostrel::concurrency {
class TZoThreadPoolManager;
class TZoTPWorkItem;
}  // namespace ostrel::concurrency

namespace ostrel::service {

// How long a stop waits for cancelled alarms before it goes on without them
// (cancelling shuts their connections down, so they end long before).
inline constexpr std::uint32_t kStopWaitMs = 10000;
// The warning a stop logs when some are still running after waiting that long.
std::string StillRunningText(std::int64_t count, std::uint32_t waited_ms = kStopWaitMs);
// How many seconds the pool's destruction then still gives those alarms before
// it leaves them to end on their own: the whole stop stays well within the
// 30 s a service manager allows.
inline constexpr std::int32_t kLeftRunningWaitSeconds = 2;

class TAlarmFanOut {
 public:
  // `pool` gives the module's alarm pool (null before the start-up step).
  explicit TAlarmFanOut(std::function<concurrency::TZoThreadPoolManager*()> pool)
      : pool_(pool), stage_(std::move(pool)) {}

  // Intake threads. Returns how many work items were scheduled.
  int SendAlarms(const std::string& source_host, const std::string& time_stamp,
                 const std::string& alarm_text);
  // Intake threads, once per receive call; never waits for the items.
  void SendAlarmBatch(const foundation::SettingsSnapshot& settings,
                      std::vector<PendingAlarm>& alarms) {
    stage_.Post(settings, alarms);
  }
  void Drain() { stage_.Drain(); }

  // Main thread, bound to the pool's OnError: "ERR00401 : ..." at level 5.
  static void AlarmPoolError(std::int32_t code, const std::string& text);
  // Main thread, bound to the pool's OnWorkItemDone.
  static void AlarmWorkItemDone(concurrency::TZoTPWorkItem& item);

 private:
  std::function<concurrency::TZoThreadPoolManager*()> pool_;
  TAlarmStage stage_;
};

}  // namespace ostrel::service
