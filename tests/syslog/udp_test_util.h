// Loopback UDP helpers and a collector of received syslog messages.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "syslog/udp_server.h"

namespace ostrel::syslog::testing {

// Every wait in these tests is a watchdog: it only keeps a broken build from
// hanging, it never judges speed.
constexpr auto kWatchdog = std::chrono::seconds(10);

// A plain UDP socket on 127.0.0.1 with a free port.
class LoopbackSocket {
 public:
  LoopbackSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackSocket() { ::close(fd_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int port() const { return port_; }

  bool SendTo(int port, std::string_view data) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(data.size());
  }

  // One datagram, or nothing when none comes within the watchdog.
  std::optional<std::string> Receive() const {
    pollfd p{fd_, POLLIN, 0};
    const int ms = static_cast<int>(std::chrono::milliseconds(kWatchdog).count());
    if (::poll(&p, 1, ms) != 1) return std::nullopt;
    std::string buf(65536, '\0');
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What a handler saw of one message.
struct Received {
  int pri = 0;
  TIdSyslogFacility facility{};
  TIdSyslogSeverity severity{};
  std::string host;
  LocalDateTime stamp;
  std::string text;
  std::string process;
  int pid = 0;
  std::string content;
  std::string peer_ip;
  int peer_port = 0;
  int local_port = 0;
  std::thread::id thread;
};

// Collects messages from OnSyslog; safe across the listener and test threads.
class Collector {
 public:
  TIdSyslogServer::TOnSyslogEvent Handler() {
    return [this](TIdSyslogServer&, TIdSysLogMessage& m, const TIdSocketHandle& b) {
      Received r;
      r.pri = m.Pri();
      r.facility = m.Facility();
      r.severity = m.Severity();
      r.host = m.Hostname();
      r.stamp = m.TimeStamp();
      r.text = m.Msg().Text();
      r.process = m.Msg().Process();
      r.pid = m.Msg().PID();
      r.content = m.Msg().Content();
      r.peer_ip = b.PeerIP;
      r.peer_port = b.PeerPort;
      r.local_port = b.Port;
      r.thread = std::this_thread::get_id();
      std::lock_guard<std::mutex> lock(mu_);
      got_.push_back(std::move(r));
      cv_.notify_all();
    };
  }

  // The first `n` messages, or fewer when the watchdog runs out.
  std::vector<Received> WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, kWatchdog, [&] { return got_.size() >= n; });
    return got_;
  }

  std::vector<Received> Snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> got_;
};

}  // namespace ostrel::syslog::testing
