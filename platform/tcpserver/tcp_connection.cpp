#include "platform/tcpserver/tcp_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/net/socket_errors.h"
#include "platform/tcpserver/tcp_exceptions.h"

namespace ostrel::platform {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

std::int64_t TcpConnection::NowMs() noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

TcpConnection::TcpConnection(int fd, std::string peer_ip, int peer_port)
    : fd_(fd), peer_ip_(std::move(peer_ip)), peer_port_(peer_port), progress_ms_(NowMs()) {}

TcpConnection::~TcpConnection() { ::close(fd_); }

void TcpConnection::MarkProgress() noexcept { progress_ms_.store(NowMs()); }

void TcpConnection::Evict(int bound_ms) noexcept {
  evicted_.store(true);
  StopReading(bound_ms);
}

void TcpConnection::Disconnect() noexcept {
  connected_.store(false);
  ::shutdown(fd_, SHUT_RDWR);
}

void TcpConnection::StopReading(int bound_ms) noexcept {
  stop_deadline_ms_.store(NowMs() + (bound_ms > 0 ? bound_ms : 0));
  stopping_.store(true);
  // Both ways: after our FIN the kernel answers further data with a reset
  // instead of acknowledging it, so what the peer saw acknowledged is exactly
  // what is queued here now. The shutdown also wakes a waiting read.
  ::shutdown(fd_, SHUT_RDWR);
}

std::string TcpConnection::Ended(End how) noexcept {
  connected_.store(false);
  end_ = how;
  return {};
}

TcpConnection::PeerState TcpConnection::Peer() const noexcept {
  // The state first, the error after it: a reset records its error before it
  // closes the socket, so a closed state read first is never a reset whose
  // error was read (as none) just before it came.
  tcp_info info{};
  socklen_t len = sizeof info;
  const bool tcp = ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) == 0;
  int err = 0;
  len = sizeof err;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0)
    return PeerState::kReset;
  // Not TCP (a socket pair): after our shutdown the peer cannot write at all.
  if (!tcp) return PeerState::kClosed;
  // Only our own FIN is out: the peer may still be sending.
  if (info.tcpi_state == TCP_FIN_WAIT1 || info.tcpi_state == TCP_FIN_WAIT2)
    return PeerState::kSending;
  return PeerState::kClosed;
}

bool TcpConnection::CutByStop() noexcept {
  if (!stopping_.load()) return false;
  while (end_ == End::kDrained) {
    switch (Peer()) {
      case PeerState::kReset:
        end_ = End::kCut;
        break;
      case PeerState::kClosed:
        end_ = End::kPeerClosed;
        break;
      case PeerState::kSending: {
        if (evicted_.load()) {
          end_ = End::kPeerClosed;  // an idle connection: its last message is as it stands
          break;
        }
        const std::int64_t left = stop_deadline_ms_.load() - NowMs();
        if (left <= 0) {
          end_ = End::kPeerClosed;  // nothing more came: it sent what we have
          break;
        }
        // A reset or the peer's FIN changes the state; there is no event for
        // it once the socket is shut down, so look again shortly.
        ::poll(nullptr, 0, static_cast<int>(left < 5 ? left : 5));
        break;
      }
    }
  }
  return end_ == End::kCut;
}

std::string TcpConnection::ReadCurrentBuffer() {
  if (!Connected()) throw EIdClosedSocketDisconnected();
  const int timeout = ReadTimeout();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout > 0 ? timeout : 0);
  char buf[kMaxRead];
  // A busy sender has the next bytes waiting already: take them without a
  // poll. A stop's drain takes the careful road below.
  if (!stopping_.load()) {
    const ssize_t ready = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (ready > 0) return std::string(buf, static_cast<size_t>(ready));
    if (ready == 0) return Ended(stopping_.load() ? End::kDrained : End::kPeerClosed);
  }
  for (;;) {
    int wait_ms = -1;
    if (timeout > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const bool stopping = stopping_.load();
    if (stopping) {
      const std::int64_t left = stop_deadline_ms_.load() - NowMs();
      if (left <= 0) {
        // The stop's bound: what is still queued is given up, and with it the
        // end of the message we hold.
        int queued = 0;
        ::ioctl(fd_, FIONREAD, &queued);
        return Ended(queued > 0 ? End::kCut : End::kDrained);
      }
      wait_ms = static_cast<int>(left);
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw EIdSocketError(WinsockErrorFromErrno(errno));
    }
    if (r == 0) {
      if (stopping || stopping_.load()) continue;  // the bound is checked above
      throw EIdReadTimeout();
    }
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    if (n == 0) return Ended(stopping_.load() ? End::kDrained : End::kPeerClosed);
    if (errno == EINTR || errno == EAGAIN) continue;
    const int err = errno;
    // A reset while stopping: the peer was still sending, so it was cut.
    if (stopping_.load()) return Ended(End::kCut);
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
