// Syslog traffic for the intake benchmark, all on 127.0.0.1: 90-byte RFC 3164
// messages, each carrying its own sequence number ("seq=0000042"), sent over
// TCP connections or UDP, as fast as possible or paced.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace ostrel::bench {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kMessageBytes = 90;

// The message with this number, without a line end.
std::string Message(std::size_t seq);
// The number in a message or a forwarded alarm; -1 without one.
long SeqOf(const char* text, std::size_t size);

// Sends messages first .. first+count-1 over `connections` TCP connections
// at once, each line ended by LF; every connection is half-closed when sent.
// The connections stay open until the object goes.
class TcpTraffic {
 public:
  TcpTraffic(int port, std::size_t first, std::size_t count, int connections);
  ~TcpTraffic();
  TcpTraffic(const TcpTraffic&) = delete;
  TcpTraffic& operator=(const TcpTraffic&) = delete;

 private:
  std::vector<int> fds_;
};

// Sends messages first .. first+count-1 as UDP datagrams, `per_second` a
// second (0: as fast as possible, from several threads). When `sent_at` is given, it records each
// message's send time at the index of its number.
void SendUdp(int port, std::size_t first, std::size_t count, double per_second,
             std::vector<Clock::time_point>* sent_at = nullptr);

// A socket of the type bound to a port of 127.0.0.1 the kernel picked,
// listening when a stream; the caller closes it.
int BoundSocket(int type);
int PortOf(int fd);
// A free port of the type, picked by the kernel.
int FreePort(int type);

}  // namespace ostrel::bench
