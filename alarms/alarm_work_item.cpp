#include "alarms/alarm_work_item.h"

#include "platform/net/socket_errors.h"

namespace ostrel::alarms {

std::string InterruptedResult() {
  return "[Socket Error # " + std::to_string(platform::kWsaEintr) + " " +
         platform::WinsockErrorText(platform::kWsaEintr) + "]";
}

bool NamesDescriptorShortage(std::string_view result) {
  return result.find(platform::DescriptorShortageText()) != std::string_view::npos;
}

void TAlarmWorkItem::CanceledBeforeRun() noexcept {
  try {
    Fail(InterruptedResult());
  } catch (...) {
    // Out of memory: the item keeps its empty result.
  }
}

}  // namespace ostrel::alarms
