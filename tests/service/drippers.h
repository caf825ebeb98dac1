// Slow senders for the lock-out tests: `count` TCP connections to 127.0.0.1
// that each send one byte (never a line end) every `every`, and connect again
// as soon as the server has closed them, so they keep asking for every slot.
// Runs on a thread of its own until destroyed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace ostrel::test {

class Drippers {
 public:
  Drippers(int port, std::size_t count, std::chrono::milliseconds every)
      : port_(port), fds_(count, -1), every_(every) {
    for (int& fd : fds_) fd = Connect();
    thread_ = std::thread([this] { Run(); });
  }
  ~Drippers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  Drippers(const Drippers&) = delete;
  Drippers& operator=(const Drippers&) = delete;

  // Connections the server ended (and that were opened anew).
  std::uint64_t Closed() const { return closed_.load(); }

 private:
  int Connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);  // completes in the background
    return fd;
  }
  // The server's FIN or reset shows as end of file or an error.
  static bool EndedByServer(int fd) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
  }
  void Run() {
    while (!stop_) {
      for (int& fd : fds_) {
        if (EndedByServer(fd)) {
          ::close(fd);
          fd = Connect();
          ++closed_;
          continue;
        }
        ::send(fd, "x", 1, MSG_NOSIGNAL);
      }
      for (auto slept = std::chrono::milliseconds(0); slept < every_ && !stop_;
           slept += std::chrono::milliseconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const int port_;
  std::vector<int> fds_;
  const std::chrono::milliseconds every_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> closed_{0};
  std::thread thread_;
};

}  // namespace ostrel::test
