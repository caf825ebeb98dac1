// The system-log line for one interval of pressure on the TCP intake: what
// the server did to keep room (idle connections evicted, newcomers left in
// the listen backlog, drops for want of a thread, accepts that found no free
// descriptor) with its counts, and how many connections are in use as it
// ends. One line per interval, however hard the flood.
#pragma once

#include <string>

#include "platform/tcpserver/tcp_server.h"

namespace ostrel::service {

std::string TcpPressureText(const platform::TcpPressure& pressure);

}  // namespace ostrel::service
