// A UDP socket on 127.0.0.1 and a free port that collects datagrams for the
// tests; Receive() waits at most its watchdog and gives nothing after it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "tests/snmp/test_bytes.h"
#include "tests/support/reserved_port.h"

namespace ostrel::snmp::test {

// A UDP port on 127.0.0.1 for a peer that binds it later; no other test
// process gets it (see reserved_port.h).
inline int FreeUdpPort() { return ostrel::test::ReservePort(); }

struct Datagram {
  Bytes bytes;
  int source_port = 0;
};

class UdpProbe {
 public:
  UdpProbe() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) == 0) {
      port_ = ntohs(sa.sin_port);
    }
  }
  UdpProbe(const UdpProbe&) = delete;
  UdpProbe& operator=(const UdpProbe&) = delete;
  ~UdpProbe() { close(fd_); }

  int port() const { return port_; }
  int fd() const { return fd_; }

  std::optional<Datagram> Receive(std::chrono::milliseconds watchdog = std::chrono::seconds(10)) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(watchdog.count())) <= 0) return std::nullopt;
    Datagram datagram;
    datagram.bytes.resize(65536);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fd_, datagram.bytes.data(), datagram.bytes.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return std::nullopt;
    datagram.bytes.resize(static_cast<std::size_t>(n));
    datagram.source_port = ntohs(from.sin_port);
    return datagram;
  }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace ostrel::snmp::test
