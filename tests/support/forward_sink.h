// ForwardSink: a forwarding peer for tests, a datagram socket on 127.0.0.1
// (port chosen by the system) read by a thread of its own with a large
// buffer, so a burst of forwards is not lost to a reader that a loaded
// machine left waiting. Keeps the distinct numbers that follow `marker`
// ("fwd=" say) in the datagrams it receives. Stops its reader when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace ostrel::test {

class ForwardSink {
 public:
  explicit ForwardSink(std::string marker)
      : marker_(std::move(marker)), fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int size = 8 << 20;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    reader_ = std::thread([this] { Read(); });
  }
  ~ForwardSink() {
    stop_ = true;
    reader_.join();
    ::close(fd_);
  }
  ForwardSink(const ForwardSink&) = delete;
  ForwardSink& operator=(const ForwardSink&) = delete;

  int Port() const { return port_; }
  std::set<int> Seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_.size();
  }

 private:
  void Read() {
    char buf[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) continue;
      const std::string text(buf, static_cast<std::size_t>(n));
      const auto at = text.find(marker_);
      if (at == std::string::npos) continue;
      std::lock_guard<std::mutex> hold(lock_);
      seen_.insert(std::atoi(text.c_str() + at + marker_.size()));
    }
  }

  const std::string marker_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::set<int> seen_;
  std::thread reader_;
};

}  // namespace ostrel::test
