// The line that counts the UDP datagrams cut to the parse's length.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::service {

// "UDP SysLog: <count> datagram(s) longer than 1024 bytes cut to their first
// 1024 bytes in the last <seconds> s." One line per interval, however many.
std::string UdpCutText(std::uint64_t count, std::uint32_t interval_ms);

}  // namespace ostrel::service
