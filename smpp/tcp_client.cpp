/*
 * Implements the relay's IPv4 TCP client over POSIX sockets and reports each failure as a Windows
 * socket number through Fail and LastError. Connect resolves both endpoints, opens an eventfd as
 * the wake-up descriptor, binds when a local endpoint is set, and connects without blocking so
 * that connectTimeout_ bounds the attempt. A reader waits in WaitReadable, which polls the socket
 * and the eventfd together, and then fills the queue with ReadData. CancelBlocking writes the
 * eventfd to end such a wait, and ClearCancel drains it.
 */
#include "smpp/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/net/socket_errors.h"

namespace ostrel::smpp {
namespace {

using ostrel::platform::WinsockErrorFromErrno;
using ostrel::platform::WinsockErrorFromResolver;

// Dotted address first, host name second (a name may start with a digit).
int ResolveHost(const std::string& host, in_addr& out) {
  // An empty host gives INADDR_ANY instead of failing.
  if (host.empty()) {
    out.s_addr = htonl(INADDR_ANY);
    return 0;
  }
  // inet_pton takes only a full dotted quad, so anything else, including a name that starts with a
  // digit, goes to getaddrinfo.
  if (inet_pton(AF_INET, host.c_str(), &out) == 1) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    const int err = WinsockErrorFromResolver(rc, errno);
    // A resolver failure with no Windows number is reported as host not found.
    return err != 0 ? err : platform::kWsaHostNotFound;
  }
  out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return 0;
}

int ResolvePort(const std::string& port, uint16_t& out) {
  if (port.empty()) {
    out = 0;
    return 0;
  }
  bool digits = true;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // Longer strings are refused before stoul can overflow; "65536" passes this test and is
    // refused by the range test below.
    if (port.size() > 5) return platform::kWsaEinval;
    const unsigned long v = std::stoul(port);
    if (v > 65535) return platform::kWsaEinval;
    out = static_cast<uint16_t>(v);
    return 0;
  }
  servent result{};
  servent* found = nullptr;
  char buf[1024];
  if (getservbyname_r(port.c_str(), "tcp", &result, buf, sizeof buf, &found) == 0 && found) {
    // s_port is in network order.
    out = ntohs(static_cast<uint16_t>(found->s_port));
    return 0;
  }
  return platform::kWsaNoData;
}

// Restarts poll after EINTR with the time left to the first deadline, so a signal neither
// stretches nor cuts the wait; a negative timeout waits without limit.
int PollOne(pollfd* fds, nfds_t n, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left < 0 ? 0 : static_cast<int>(left);
    }
    const int rc = poll(fds, n, wait);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

}  // namespace

TtcTcpClient::TtcTcpClient() = default;

TtcTcpClient::~TtcTcpClient() { Close(); }

bool TtcTcpClient::OpenWake() {
  if (wakeFd_.load() >= 0) return true;
  // Non-blocking, so ClearCancel's drain ends with EAGAIN instead of blocking.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return false;
  wakeFd_ = fd;
  return true;
}

void TtcTcpClient::SetLocalHost(const std::string& v) {
  // Any change drops the current socket, so the next Connect uses the new value.
  if (v != localHost_) Close();
  localHost_ = v;
}
void TtcTcpClient::SetLocalPort(const std::string& v) {
  if (v != localPort_) Close();
  localPort_ = v;
}
void TtcTcpClient::SetRemoteHost(const std::string& v) {
  if (v != remoteHost_) Close();
  remoteHost_ = v;
}
void TtcTcpClient::SetRemotePort(const std::string& v) {
  if (v != remotePort_) Close();
  remotePort_ = v;
}
void TtcTcpClient::SetBlockMode(TBlockMode v) {
  if (v != blockMode_) Close();
  blockMode_ = v;
}

bool TtcTcpClient::Fail(int winsockError) {
  lastError_ = winsockError;
  return false;
}

void TtcTcpClient::Reset() {
  buffer_.Clear();
  shutDown_ = false;
  ClearCancel();
}

void TtcTcpClient::ClearCancel() {
  const int wake = wakeFd_.load();
  if (wake >= 0) {
    uint64_t v;
    while (read(wake, &v, sizeof v) > 0) {
    }
  }
}

bool TtcTcpClient::Connect() {
  if (connected_) return true;
  // Close drops the old wake-up descriptor, so a cancel from the previous connection cannot reach
  // this one; OpenWake then opens a fresh one.
  Close();
  Reset();
  in_addr remote{};
  uint16_t remotePort = 0;
  if (const int err = ResolveHost(remoteHost_, remote); err != 0) return Fail(err);
  if (const int err = ResolvePort(remotePort_, remotePort); err != 0) return Fail(err);

  if (!OpenWake()) return Fail(WinsockErrorFromErrno(errno));
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int err = WinsockErrorFromErrno(errno);
    Close();
    return Fail(err);
  }
  // fd_ is not set yet, so a socket the signal refuses is closed here directly.
  if (cancel_ && !cancel_->Register(fd)) {
    close(fd);
    return Fail(platform::kWsaEintr);
  }
  fd_ = fd;

  // Only the default local endpoint skips the bind; LocalPort "5000" with no host binds to
  // INADDR_ANY:5000.
  if (!(localHost_.empty() && (localPort_ == "0" || localPort_.empty()))) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    uint16_t port = 0;
    if (const int err = ResolveHost(localHost_, local.sin_addr); err != 0) {
      Close();
      return Fail(err);
    }
    if (const int err = ResolvePort(localPort_, port); err != 0) {
      Close();
      return Fail(err);
    }
    local.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      const int err = WinsockErrorFromErrno(errno);
      Close();
      return Fail(err);
    }
  }

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = remote;
  addr.sin_port = htons(remotePort);
  const int flags = fcntl(fd, F_GETFL);
  // Non-blocking connect lets the poll below apply connectTimeout_.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int err = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      err = WinsockErrorFromErrno(errno);
    } else {
      pollfd p{fd, POLLOUT, 0};
      const int rc = PollOne(&p, 1, connectTimeout_);
      if (rc == 0) {
        err = platform::kWsaEtimedout;
      } else if (rc < 0) {
        err = WinsockErrorFromErrno(errno);
      } else {
        // Writability only means the attempt ended; SO_ERROR holds its result.
        int soErr = 0;
        socklen_t len = sizeof soErr;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
        err = WinsockErrorFromErrno(soErr);
      }
    }
  }
  // A cancel that arrives during the handshake still fails the connect.
  if (err == 0 && cancel_ && cancel_->Canceled()) err = platform::kWsaEintr;
  if (err != 0) {
    Close();
    return Fail(err);
  }
  // In non-blocking mode the socket stays non-blocking.
  if (blockMode_ == bmBlocking) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (sendTimeout_ > 0) {
    // 2500 ms becomes 2 s and 500000 µs; a send blocked longer gets EAGAIN, reported below as a
    // time-out.
    timeval tv{sendTimeout_ / 1000, (sendTimeout_ % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  lastError_ = 0;
  connected_ = true;
  return true;
}

bool TtcTcpClient::SendBytes(const void* Buffer, int Count) {
  const int fd = fd_.load();
  // Shutdown clears connected_, so sending after it fails as not connected while the descriptor
  // still exists.
  if (fd < 0 || !connected_) return Fail(platform::kWsaEnotconn);
  const auto* p = static_cast<const uint8_t*>(Buffer);
  int left = Count;
  while (left > 0) {
    const ssize_t n = send(fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Octets written before the time-out stay sent.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail(platform::kWsaEtimedout);
      return Fail(WinsockErrorFromErrno(errno));
    }
    p += n;
    left -= static_cast<int>(n);
  }
  return true;
}

bool TtcTcpClient::WaitReadable(int Timeout) {
  const int fd = fd_.load();
  if (fd < 0) return Fail(platform::kWsaEnotsock);
  const int wake = wakeFd_.load();
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int rc = PollOne(fds, wake >= 0 ? 2 : 1, Timeout);
    if (rc < 0) return Fail(WinsockErrorFromErrno(errno));
    if (rc == 0) return Fail(platform::kWsaEtimedout);
    // The wake-up is not drained here, so every later wait fails the same way until ClearCancel,
    // Connect or Close.
    if (fds[1].revents != 0) return Fail(platform::kWsaEintr);
    if (fds[0].revents & POLLNVAL) return Fail(platform::kWsaEnotsock);
    uint8_t octet;
    // A one-octet peek tells data from end of stream without taking anything; a close after our
    // own shutdown is reported as shut down, not reset.
    const ssize_t n = recv(fd, &octet, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 1) return true;
    if (n == 0) return Fail(shutDown_ ? platform::kWsaEshutdown : platform::kWsaEconnreset);
    // Spurious readiness polls again with the full Timeout.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    return Fail(WinsockErrorFromErrno(errno));
  }
}

int TtcTcpClient::ReadData() {
  // Checked before recv, so a full queue never looks like the peer closing.
  if (buffer_.Full()) return -2;
  const int fd = fd_.load();
  if (fd < 0) {
    Fail(platform::kWsaEnotsock);
    return -1;
  }
  for (;;) {
    const ssize_t n = recv(fd, buffer_.Tail(), static_cast<size_t>(buffer_.FreeSpace()), 0);
    if (n > 0) {
      buffer_.Commit(static_cast<int>(n));
      return static_cast<int>(n);
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    Fail(WinsockErrorFromErrno(errno));
    return -1;
  }
}

void TtcTcpClient::CancelBlocking() {
  const int wake = wakeFd_.load();
  if (wake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake, &one, sizeof one);
  }
}

// shutdown instead of close keeps the descriptor valid for a thread blocked on it, which then sees
// end of stream.
void TtcTcpClient::Shutdown() {
  const int fd = fd_.load();
  if (fd >= 0) {
    shutDown_ = true;
    shutdown(fd, SHUT_RDWR);
  }
  connected_ = false;
}

void TtcTcpClient::Close() {
  // Only the caller that takes the descriptor closes it, so a second Close does nothing.
  const int fd = fd_.exchange(-1);
  if (fd >= 0) {
    // Unregistered before close, so the cancel signal never shuts down a reused descriptor number.
    if (cancel_) cancel_->Unregister(fd);
    close(fd);
  }
  connected_ = false;
  const int wake = wakeFd_.exchange(-1);
  if (wake >= 0) close(wake);
}

void TtcTcpClient::Disconnect() {
  const int fd = fd_.load();
  // Only a connected socket gets the orderly half-close before Close.
  if (fd >= 0 && connected_) {
    shutDown_ = true;
    shutdown(fd, SHUT_WR);
  }
  Close();
}

void TtcTcpClient::Attach(int fd) {
  Close();
  Reset();
  // Without a wake-up descriptor a reader is woken by Shutdown alone.
  if (fd >= 0) OpenWake();
  fd_ = fd;
  connected_ = fd >= 0;
  lastError_ = 0;
}

}  // namespace ostrel::smpp
