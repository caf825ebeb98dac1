#include "tests/alarms/udp_receiver.h"

#include "tests/support/reserved_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ostrel::testing {
namespace {

// Whether a UDP socket is bound to 127.0.0.1:port (from /proc/net/udp).
bool UdpBound(int port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char want[32];
  // /proc/net/udp shows the local address as byte-reversed hex IPv4, then the port in four hex
  // digits; for port 514 this builds 0100007F:0202.
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  while (std::getline(in, line)) {
    if (line.find(want) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// out_ is built from dir_, which works because dir_ is declared before out_ in the class.
UdpReceiver::UdpReceiver() : dir_(MakeTempDir()), out_(dir_ + "/datagrams.bin") {
  port_ = test::ReservePort();
  socat_ = std::make_unique<PeerProcess>(std::vector<std::string>{
      "socat", "-u", "UDP4-RECV:" + std::to_string(port_) + ",bind=127.0.0.1",
      "OPEN:" + out_ + ",creat,append"});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!UdpBound(port_)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("socat did not bind");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string UdpReceiver::Contents() const {
  std::ifstream in(out_, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string UdpReceiver::WaitFor(const std::string& needle, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::string text = Contents();
    // The deadline is checked only after a read, so timeout 0 still reads once; on timeout the
    // text comes back without the needle and the caller must check it.
    if (text.find(needle) != std::string::npos || std::chrono::steady_clock::now() > deadline) {
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ostrel::testing
