#include "alarms/alarm_work_item.h"

#include "platform/net/socket_errors.h"

namespace ostrel::alarms {

std::string InterruptedResult() {
  return "[Socket Error # " + std::to_string(platform::kWsaEintr) + " " +
         platform::WinsockErrorText(platform::kWsaEintr) + "]";
}

void TAlarmWorkItem::CanceledBeforeRun() noexcept {
  try {
    Fail(InterruptedResult());
  } catch (...) {
    // Out of memory: the item keeps its empty result.
  }
}

}  // namespace ostrel::alarms
