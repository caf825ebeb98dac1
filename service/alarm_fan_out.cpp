/*
 * Implements the fan-out's entry points: SendAlarms fetches the alarm pool through the getter and
 * schedules one message's channel items with the settings current at the call; pool errors become
 * an ERR00401 line at error level; and each finished item is passed to LogAlarmWorkItemDone.
 */
#include "service/alarm_fan_out.h"

#include "foundation/messages.h"
#include "foundation/system_log.h"
#include "service/alarm_channels.h"

namespace ostrel::service {

std::string StillRunningText(std::int64_t count, std::uint32_t wait_ms) {
  // Whole seconds only, truncated: with the default 10000 ms the text reads "10 seconds", and 2500
  // ms would read "2 seconds".
  return std::to_string(count) + " alarms were still running " + std::to_string(wait_ms / 1000) +
         " seconds after they were cancelled.";
}

int TAlarmFanOut::SendAlarms(const std::string& source_host, const std::string& time_stamp,
                             const std::string& alarm_text) {
  concurrency::TZoThreadPoolManager* pool = pool_ ? pool_() : nullptr;
  if (pool == nullptr) return 0;  // before the start-up step made the pool
  return static_cast<int>(ScheduleChannelAlarms(*pool, source_host, alarm_text).size());
}

void TAlarmFanOut::AlarmPoolError(std::int32_t, const std::string& text) {
  foundation::WriteSystemLog(foundation::WithDetail(foundation::kErr00401, text),
                             foundation::llError);
}

void TAlarmFanOut::AlarmWorkItemDone(concurrency::TZoTPWorkItem& item) {
  LogAlarmWorkItemDone(item);
}

}  // namespace ostrel::service
