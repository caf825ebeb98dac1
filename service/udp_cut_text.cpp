/*
 * Words the interval's count of UDP datagrams cut to the syslog message length limit.
 */
#include "service/udp_cut_text.h"

#include "syslog/message.h"

namespace ostrel::service {

std::string UdpCutText(std::uint64_t count, std::uint32_t interval_ms) {
  const std::string limit = std::to_string(syslog::TIdSysLogMessage::kMaxMessageLength);
  // Seconds round up, so 1500 ms says 2 s; only a count of exactly 1 is singular.
  return "UDP SysLog: " + std::to_string(count) + (count == 1 ? " datagram" : " datagrams") +
         " longer than " + limit + " bytes cut to their first " + limit + " bytes in the last " +
         std::to_string((interval_ms + 999) / 1000) + " s.";
}

}  // namespace ostrel::service
