/*
 * Builds the system-log line for one interval of TCP intake pressure from a TcpPressure snapshot.
 */
#include "service/tcp_pressure_text.h"

namespace ostrel::service {

std::string TcpPressureText(const platform::TcpPressure& p) {
  std::string text = "TCP SysLog connection slots full; in the last ";
  // Whole seconds print in s and anything else in ms: 5000 gives "5 s", and 2500 gives "2500 ms".
  if (p.interval_ms % 1000 == 0) {
    text += std::to_string(p.interval_ms / 1000) + " s: ";
  } else {
    text += std::to_string(p.interval_ms) + " ms: ";
  }
  text += std::to_string(p.evicted) + " idle connections closed to make room, ";
  text += "new connections waited in the listen backlog " + std::to_string(p.waits) + " times";
  // Drops and descriptor failures appear only when nonzero, while evictions and backlog waits
  // always appear.
  if (p.refused > 0) text += ", " + std::to_string(p.refused) + " dropped for want of a thread";
  if (p.no_descriptors > 0) {
    text +=
        ", " + std::to_string(p.no_descriptors) + " accepts failed for want of a file descriptor";
  }
  text += "; " + std::to_string(p.connections) + " of " + std::to_string(p.max_connections) +
          " in use.";
  return text;
}

}  // namespace ostrel::service
