/*
 * Listens for TCP connections on every local IPv4 address and hands each accepted socket to the
 * caller. Open creates a non-blocking listener and records the port that was actually bound.
 * AcceptConnection waits on two descriptors at once: the listener and an eventfd. Cancel writes to
 * the eventfd from any thread to end that wait. Close releases the listener and empties the
 * eventfd, so a Cancel made before Close does not end a wait after the next Open.
 */
#include "smpp/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/socket_errors.h"

namespace ostrel::smpp {

using platform::WinsockErrorFromErrno;

// The eventfd lives as long as the object and survives Close/Open cycles; only the listener is
// recreated.
TtcTcpServer::TtcTcpServer() { wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

TtcTcpServer::~TtcTcpServer() {
  Close();
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool TtcTcpServer::Open(int Port) {
  // Any earlier listener is closed first, so calling Open twice rebinds instead of leaking a
  // descriptor.
  Close();
  if (Port < 0 || Port > 65535) {
    lastError_ = platform::kWsaEinval;
    return false;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    lastError_ = WinsockErrorFromErrno(errno);
    return false;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(Port));
  // A failure in either call leaves errno from that call; the new descriptor is closed and fd_
  // stays -1, so Active() reports false.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, SOMAXCONN) != 0) {
    lastError_ = WinsockErrorFromErrno(errno);
    close(fd);
    return false;
  }
  socklen_t len = sizeof a;
  // With Port 0 the system picks the port, so it is read back here; for example, Open(0) may leave
  // Port() at 41237.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  fd_ = fd;
  lastError_ = 0;
  return true;
}

int TtcTcpServer::AcceptConnection() {
  if (fd_ < 0) {
    lastError_ = platform::kWsaEnotsock;
    return -1;
  }
  for (;;) {
    // The wake descriptor is polled beside the listener, and the timeout of -1 means only a
    // connection, a Cancel or an error ends the wait.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int rc = poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      lastError_ = WinsockErrorFromErrno(errno);
      return -1;
    }
    // The wake check comes before accept, so a Cancel wins even when a connection is also pending.
    // The counter is not read here, so later calls return at once until Close empties it.
    if (fds[1].revents != 0) {
      lastError_ = platform::kWsaEintr;
      return -1;
    }
    // The listening socket does not block; accepted ones do (Linux does not
    // pass O_NONBLOCK on), as every relay connection.
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) return client;
    // These errors mean no connection could be taken this time, so the loop polls again instead of
    // reporting a failure.
    if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK)
      continue;
    lastError_ = WinsockErrorFromErrno(errno);
    return -1;
  }
}

void TtcTcpServer::Cancel() {
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes it readable; several Cancels before a wait still
    // count as one wake.
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  }
}

void TtcTcpServer::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  port_ = 0;
  if (wakeFd_ >= 0) {
    uint64_t v;
    // A read returns the whole counter and resets it. Because the descriptor is non-blocking, the
    // next read fails instead of blocking, which ends the loop.
    while (read(wakeFd_, &v, sizeof v) > 0) {
    }
  }
}

}  // namespace ostrel::smpp
