// The alarm fan-out and the handlers of the alarm pool's reports.
//
// SendAlarms is called by the intake for every message while any channel is
// enabled; it schedules one work item per enabled channel in the fixed order
// (service/alarm_channels.h). AlarmWorkItemDone logs every alarm that failed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ostrel::concurrency {
class TZoThreadPoolManager;
class TZoTPWorkItem;
}  // namespace ostrel::concurrency

namespace ostrel::service {

// How long a stop waits for cancelled alarms before it goes on without them
// (cancelling shuts their connections down, so they end long before).
inline constexpr std::uint32_t kStopWaitMs = 10000;
// The warning a stop logs when some are still running after that (or
// after its own wait of `wait_ms`).
std::string StillRunningText(std::int64_t count, std::uint32_t wait_ms = kStopWaitMs);

class TAlarmFanOut {
 public:
  // `pool` gives the module's alarm pool (null before the start-up step).
  explicit TAlarmFanOut(std::function<concurrency::TZoThreadPoolManager*()> pool)
      : pool_(std::move(pool)) {}

  // Intake threads. Returns how many work items were scheduled.
  int SendAlarms(const std::string& source_host, const std::string& time_stamp,
                 const std::string& alarm_text);

  // Main thread, bound to the pool's OnError: "ERR00401 : ..." at level 5.
  static void AlarmPoolError(std::int32_t code, const std::string& text);
  // Main thread, bound to the pool's OnWorkItemDone.
  static void AlarmWorkItemDone(concurrency::TZoTPWorkItem& item);

 private:
  std::function<concurrency::TZoThreadPoolManager*()> pool_;
};

}  // namespace ostrel::service
