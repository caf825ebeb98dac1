// socat receiving UDP datagrams on 127.0.0.1 into a file, for the syslog
// forwarding tests. Datagrams are appended as they come, without separators.
#pragma once

#include <memory>
#include <string>

#include "tests/inet/support/peer_process.h"

namespace ostrel::testing {

class UdpReceiver {
 public:
  UdpReceiver();
  int Port() const { return port_; }
  // Everything received so far.
  std::string Contents() const;
  // Waits (bounded by timeout_ms) until the contents hold needle; returns them.
  std::string WaitFor(const std::string& needle, int timeout_ms = 20000) const;

 private:
  std::string dir_, out_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> socat_;
};

}  // namespace ostrel::testing
