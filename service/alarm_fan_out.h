// The alarm fan-out and the handlers of the alarm pool's reports.
//
// SendAlarms is called by the intake for every message while any channel is
// enabled. Building and scheduling the channels' work items belongs to the
// alarm channels, which are not part of this build yet: until they are,
// SendAlarms schedules nothing and says so in the Debug log, and no item
// ever reaches AlarmWorkItemDone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ostrel::concurrency {
class TZoThreadPoolManager;
class TZoTPWorkItem;
}  // namespace ostrel::concurrency

namespace ostrel::service {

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
