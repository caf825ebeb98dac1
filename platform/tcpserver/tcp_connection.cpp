#include "platform/tcpserver/tcp_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/net/socket_errors.h"
#include "platform/tcpserver/tcp_exceptions.h"

namespace ostrel::platform {

TcpConnection::TcpConnection(int fd, std::string peer_ip, int peer_port)
    : fd_(fd), peer_ip_(std::move(peer_ip)), peer_port_(peer_port) {}

TcpConnection::~TcpConnection() { ::close(fd_); }

void TcpConnection::Disconnect() noexcept {
  connected_.store(false);
  ::shutdown(fd_, SHUT_RDWR);
}

std::string TcpConnection::ReadCurrentBuffer() {
  using Clock = std::chrono::steady_clock;
  if (!Connected()) throw EIdClosedSocketDisconnected();
  const int timeout = ReadTimeout();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout > 0 ? timeout : 0);
  char buf[kMaxRead];
  // A busy sender has the next bytes waiting already: take them without a poll.
  const ssize_t ready = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (ready > 0) return std::string(buf, static_cast<size_t>(ready));
  if (ready == 0) {
    connected_.store(false);
    return {};
  }
  for (;;) {
    int wait_ms = -1;
    if (timeout > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw EIdSocketError(WinsockErrorFromErrno(errno));
    }
    if (r == 0) throw EIdReadTimeout();
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    if (n == 0) {
      connected_.store(false);
      return {};
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    const int err = errno;
    connected_.store(false);
    throw EIdSocketError(WinsockErrorFromErrno(err));
  }
}

void TcpConnection::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (!Connected()) throw EIdClosedSocketDisconnected();
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EIdSocketError(WinsockErrorFromErrno(errno));
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace ostrel::platform
