/*
 * Makes numbered syslog test messages and sends them to a receiver over loopback. Message stamps a
 * seven-digit sequence number into a fixed-size template, and SeqOf reads it back, so received
 * lines can be matched to sent ones. BoundSocket, PortOf and FreePort get kernel-chosen ports on
 * 127.0.0.1. TcpTraffic splits a range of numbers over several connections as newline-ended
 * batches. SendUdp sends a range as datagrams with sendmmsg, either paced from one thread or as an
 * unpaced flood from four.
 */
#include "bench/service/traffic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace ostrel::bench {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Loops because a stream send may take only part of the buffer; an error or zero return ends it
// quietly with the rest unsent, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string Message(std::size_t seq) {
  // A template with the number written in: the senders must outrun the receivers.
  static const std::string kTemplate = [] {
    std::string m = "<134>Dec 12 10:00:00 benchhost bench[42]: seq=0000000 ";
    m += "intake benchmark text of ordinary words and numbers 0123456789";
    m.resize(kMessageBytes);
    return m;
  }();
  static const std::size_t kDigits = kTemplate.find("seq=") + 4;
  std::string m = kTemplate;
  // Writes the seven lowest decimal digits from the right: seq 42 gives seq=0000042, and higher
  // digits are dropped.
  for (int i = 6; i >= 0; --i, seq /= 10) m[kDigits + static_cast<std::size_t>(i)] = '0' + seq % 10;
  return m;
}

long SeqOf(const char* text, std::size_t size) {
  const char* at = static_cast<const char*>(memmem(text, size, "seq=", 4));
  // Needs "seq=" plus seven digits inside the buffer; a missing, short or non-digit field gives
  // -1.
  if (at == nullptr || at + 11 > text + size) return -1;
  long v = 0;
  for (int i = 4; i < 11; ++i) {
    if (at[i] < '0' || at[i] > '9') return -1;
    v = v * 10 + (at[i] - '0');
  }
  return v;
}

// Port 0 lets the kernel choose; stream sockets also listen, so the kernel completes connections
// before any accept.
int BoundSocket(int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (type == SOCK_STREAM) ::listen(fd, 64);
  return fd;
}

int PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// The socket is closed before returning, so the port was only known free at that moment.
int FreePort(int type) {
  const int fd = BoundSocket(type);
  const int port = PortOf(fd);
  ::close(fd);
  return port;
}

TcpTraffic::TcpTraffic(int port, std::size_t first, std::size_t count, int connections) {
  for (int c = 0; c < connections; ++c) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      continue;
    }
    fds_.push_back(fd);
  }
  std::vector<std::thread> senders;
  // Failed connections are skipped; each open one gets count / connections numbers and the last
  // also takes the remainder: count 10 over 3 gives 3, 3 and 4.
  const std::size_t share = fds_.empty() ? 0 : count / fds_.size();
  for (std::size_t c = 0; c < fds_.size(); ++c) {
    const std::size_t begin = first + c * share;
    const std::size_t end = c + 1 == fds_.size() ? first + count : begin + share;
    senders.emplace_back([fd = fds_[c], begin, end] {
      std::string batch;
      for (std::size_t i = begin; i < end; ++i) {
        batch += Message(i);
        batch += '\n';
        if (batch.size() > 60000 || i + 1 == end) {
          SendAll(fd, batch);
          batch.clear();
        }
      }
      ::shutdown(fd, SHUT_WR);
    });
  }
  // Returns only after every sender has sent its share and shut its write side, ending the stream
  // for the receiver; the sockets stay open until the destructor.
  for (auto& t : senders) t.join();
}

TcpTraffic::~TcpTraffic() {
  for (int fd : fds_) ::close(fd);
}

namespace {

void SendUdpFrom(int port, std::size_t first, std::size_t count, double per_second,
                 std::vector<Clock::time_point>* sent_at) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in a = Loopback(port);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  // Paced sends go in bursts of about 50 us of traffic, so the pace holds
  // without a sleep per datagram at high rates.
  constexpr std::size_t kMaxBurst = 64;
  // Sends about 50 microseconds of traffic per burst, from 1 to 64 datagrams: 200000 a second
  // gives 10, 20000 a second gives 1, and unpaced sends use 64.
  const std::size_t burst =
      per_second > 0
          ? std::clamp<std::size_t>(static_cast<std::size_t>(per_second * 50e-6), 1, kMaxBurst)
          : kMaxBurst;
  std::vector<std::string> texts(kMaxBurst);
  std::vector<iovec> iov(kMaxBurst);
  std::vector<mmsghdr> msgs(kMaxBurst);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; i += burst) {
    const std::size_t n = std::min(burst, count - i);
    if (per_second > 0) {
      std::this_thread::sleep_until(
          start + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(i) / per_second)));
    }
    // texts keeps each message alive while iov points into it, until sendmmsg has sent the burst.
    for (std::size_t k = 0; k < n; ++k) {
      texts[k] = Message(first + i + k);
      iov[k] = {texts[k].data(), texts[k].size()};
      msgs[k] = {};
      msgs[k].msg_hdr.msg_iov = &iov[k];
      msgs[k].msg_hdr.msg_iovlen = 1;
    }
    if (sent_at != nullptr) {
      const auto now = Clock::now();
      // Indexed by absolute sequence number, so sent_at must hold at least first + count entries.
      for (std::size_t k = 0; k < n; ++k) (*sent_at)[first + i + k] = now;
    }
    std::size_t done = 0;
    while (done < n) {
      const int r = ::sendmmsg(fd, msgs.data() + done, static_cast<unsigned>(n - done), 0);
      if (r <= 0) break;  // loopback UDP refuses nothing but a full system
      done += static_cast<std::size_t>(r);
    }
  }
  ::close(fd);
}

}  // namespace

void SendUdp(int port, std::size_t first, std::size_t count, double per_second,
             std::vector<Clock::time_point>* sent_at) {
  if (per_second > 0) return SendUdpFrom(port, first, count, per_second, sent_at);
  // A flood from one thread is bounded by the loopback's cost per datagram,
  // which the sender pays: several senders outrun any one receiver.
  constexpr std::size_t kSenders = 4;
  std::vector<std::thread> senders;
  for (std::size_t t = 0; t < kSenders; ++t) {
    // Splits the range the same way as TcpTraffic: count 10 gives 2, 2, 2 and 4, and each thread
    // writes only its own sent_at entries.
    const std::size_t begin = first + t * (count / kSenders);
    const std::size_t end = t + 1 == kSenders ? first + count : begin + count / kSenders;
    senders.emplace_back([=] { SendUdpFrom(port, begin, end - begin, 0, sent_at); });
  }
  for (auto& s : senders) s.join();
}

}  // namespace ostrel::bench
