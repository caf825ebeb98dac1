/*
 * Wraps one IPv4 UDP endpoint for sending traps, together with the address helpers around it.
 * Activate binds a chosen address and port and records the port actually held. Send uses that
 * bound socket when there is one, and otherwise a lazily created unbound socket that is kept until
 * Deactivate. Every failure becomes an EngineError carrying the errno mapped to a Windows socket
 * or resolver number and its text.
 */
#include "snmp/engine/trap_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/socket_errors.h"
#include "snmp/engine/engine_error.h"

namespace ostrel::snmp::engine {

namespace {

// Message format: the what text, then the mapped text and its number in parentheses.
[[noreturn]] void ThrowSocketError(const std::string& what, int err) {
  const int code = platform::WinsockErrorFromErrno(err);
  throw EngineError(
      code, what + ": " + platform::WinsockErrorText(code) + " (" + std::to_string(code) + ")");
}

// Takes address and port in host byte order and stores both in network order.
sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  return sa;
}

int NewUdpSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowSocketError("Cannot create a UDP socket", errno);
  return fd;
}

std::string AddressText(std::uint32_t address, int port) {
  in_addr in{};
  in.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, text, sizeof text);
  return std::string(text) + ":" + std::to_string(port);
}

}  // namespace

// A dotted literal is accepted without a lookup; otherwise the first IPv4 result of getaddrinfo is
// used, and the list is freed on every path.
std::uint32_t ResolveIpv4(const std::string& host) {
  in_addr literal{};
  if (inet_pton(AF_INET, host.c_str(), &literal) == 1) return ntohl(literal.s_addr);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || result == nullptr) {
    const int code = platform::WinsockErrorFromResolver(rc, errno);
    if (result != nullptr) freeaddrinfo(result);
    throw EngineError(code, "Cannot resolve host \"" + host +
                                "\": " + platform::WinsockErrorText(code) + " (" +
                                std::to_string(code) + ")");
  }
  const std::uint32_t address =
      ntohl(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(result);
  return address;
}

// Connecting a UDP socket sends nothing but makes the system pick a route, so getsockname then
// reports the local address; any failure yields 0 rather than an error.
std::uint32_t OutgoingAddress(std::uint32_t destination) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  std::uint32_t result = 0;
  sockaddr_in to = MakeAddress(destination, 9);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      result = ntohl(local.sin_addr.s_addr);
    }
  }
  close(fd);
  return result;
}

void TrapSocket::Activate(const std::string& local_host, int local_port) {
  // Deactivate runs first: any earlier socket, the ephemeral one included, is closed, so a failed
  // call leaves nothing bound and BoundPort at 0.
  Deactivate();
  const std::uint32_t address = local_host.empty() ? INADDR_ANY : ResolveIpv4(local_host);
  if (local_port < 0 || local_port > 65535) {
    throw EngineError(kBadPropertyValue,
                      "Local port " + std::to_string(local_port) + " is outside 0 to 65535");
  }
  const int fd = NewUdpSocket();
  sockaddr_in sa = MakeAddress(address, static_cast<std::uint16_t>(local_port));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    const int err = errno;
    close(fd);
    ThrowSocketError("Cannot bind " + AddressText(address, local_port), err);
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  // Reading the port back matters for local_port 0, where the system picks the port and
  // bound_port_ receives that number.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  bound_fd_ = fd;
  bound_port_ = ntohs(bound.sin_port);
}

void TrapSocket::Deactivate() {
  if (bound_fd_ >= 0) close(bound_fd_);
  if (ephemeral_fd_ >= 0) close(ephemeral_fd_);
  bound_fd_ = -1;
  ephemeral_fd_ = -1;
  bound_port_ = 0;
}

void TrapSocket::Send(std::uint32_t address, std::uint16_t port, const Bytes& datagram) {
  int fd = bound_fd_;
  if (fd < 0) {
    if (ephemeral_fd_ < 0) ephemeral_fd_ = NewUdpSocket();
    fd = ephemeral_fd_;
  }
  const sockaddr_in to = MakeAddress(address, port);
  const ssize_t sent = sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent < 0) ThrowSocketError("Cannot send the trap to " + AddressText(address, port), errno);
}

}  // namespace ostrel::snmp::engine
