#include "service/alarm_fan_out.h"

#include "foundation/messages.h"
#include "foundation/system_log.h"

namespace ostrel::service {

int TAlarmFanOut::SendAlarms(const std::string& source_host, const std::string& time_stamp,
                             const std::string& alarm_text) {
  // The channels' work items are not built yet: nothing is scheduled.
  foundation::WriteSystemLog("No alarm channel is built yet; no alarm queued for: " + alarm_text,
                             foundation::llDebug);
  return 0;
}

void TAlarmFanOut::AlarmPoolError(std::int32_t, const std::string& text) {
  foundation::WriteSystemLog(foundation::WithDetail(foundation::kErr00401, text),
                             foundation::llError);
}

void TAlarmFanOut::AlarmWorkItemDone(concurrency::TZoTPWorkItem&) {
  // Results of the channels' items are logged by the channels once they exist.
}

}  // namespace ostrel::service
