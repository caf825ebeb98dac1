#include "syslog/sender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/host/local_host.h"
#include "platform/net/socket_errors.h"
#include "syslog/errors.h"

namespace ostrel::syslog {
namespace {

UniqueFd NewUdpSocket() {
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.Valid()) throw EIdSocketError(platform::WinsockErrorFromErrno(errno));
  return sock;
}

// The socket this thread sends through for thread-socket senders, and the
// share descriptor it holds; closed and given back with the thread.
struct KeptSocket {
  platform::DescriptorClaim claim;  // released after the socket closes
  UniqueFd socket;
  void Reset() {
    socket.Reset();
    claim.Release();
  }
};

KeptSocket& ThreadSocket() {
  thread_local KeptSocket kept;
  return kept;
}

sockaddr_in Resolve(const std::string& host, int port) {
  if (port < 0 || port > 65535) throw EIdSocketError(platform::kWsaEaddrnotavail);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // A dotted address, the usual target, needs no resolver and no allocation.
  if (::inet_pton(AF_INET, host.c_str(), &target.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) throw EIdSocketError(platform::WinsockErrorFromResolver(rc, errno));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
    if (found == nullptr || found->ai_addr == nullptr) {
      throw EIdSocketError(platform::kWsaHostNotFound);
    }
    target = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  }
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  return target;
}

char* Digits(char* out, int value, int width, char pad) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = (value == 0 && i < width - 1) ? pad : static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// "<pri>Mmm dd hh:mm:ss host text", cut to the message's length limit, as
// TIdSysLogMessage::EncodeWireText writes it; into a buffer kept per thread.
std::string_view WireText(int pri, const LocalDateTime& t, const std::string& host,
                          const std::string& text) {
  static constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  thread_local std::string wire;
  char head[48];
  char* p = head;
  *p++ = '<';
  p += pri >= 100 ? 3 : pri >= 10 ? 2 : 1;
  Digits(head + 1, pri, static_cast<int>(p - head - 1), '0');
  *p++ = '>';
  const int month = (t.month >= 1 && t.month <= 12) ? t.month : 1;
  for (int i = 0; i < 3; ++i) *p++ = kMonths[(month - 1) * 3 + i];
  *p++ = ' ';
  p = Digits(p, t.day % 100, 2, ' ');
  *p++ = ' ';
  p = Digits(p, t.hour % 100, 2, '0');
  *p++ = ':';
  p = Digits(p, t.minute % 100, 2, '0');
  *p++ = ':';
  p = Digits(p, t.second % 100, 2, '0');
  *p++ = ' ';
  wire.assign(head, static_cast<std::size_t>(p - head));
  wire.append(host).append(1, ' ').append(text);
  if (wire.size() > TIdSysLogMessage::kMaxMessageLength) {
    wire.resize(TIdSysLogMessage::kMaxMessageLength);
  }
  return wire;
}

}  // namespace

TIdSysLog::TIdSysLog(LocalClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = LocalNow;
}

void TIdSysLog::SetActive(bool active) {
  if (!active) {
    socket_.Reset();
    thread_taken_ = false;
    return;
  }
  if (Active()) return;
  if (thread_socket_) {
    thread_taken_ = true;  // the thread's socket opens with its first datagram
    return;
  }
  socket_ = NewUdpSocket();
}

int TIdSysLog::OpenSocket() {
  SetActive(true);
  if (!thread_socket_) return socket_.Get();
  KeptSocket& kept = ThreadSocket();  // another sender of this thread may have dropped it
  if (!kept.socket.Valid()) {
    kept.Reset();
    platform::DescriptorClaim claim;
    if (share_ != nullptr) {
      claim = platform::DescriptorClaim(*share_, 1);
      if (!claim) throw EIdSocketError(platform::kWsaEmfile);
    }
    kept.socket = NewUdpSocket();
    kept.claim = std::move(claim);
  }
  return kept.socket.Get();
}

void TIdSysLog::SendSyslog(TIdSysLogMessage& message, bool auto_time_stamp) {
  if (auto_time_stamp) message.SetTimeStamp(clock_());
  Send(message.EncodeWireText());
}

void TIdSysLog::SendSyslogText(const std::string& text, TIdSyslogFacility facility,
                               TIdSyslogSeverity severity) {
  const int pri = FacilityToCode(facility) * 8 + SeverityToCode(severity);
  if (pri < 0 || pri > 191) {
    // What a message object would refuse, it refuses the same way.
    TIdSysLogMessage message(clock_);
    message.SetFacility(facility);
    message.SetSeverity(severity);
  }
  Send(WireText(pri, clock_(), platform::LocalIPv4(), text));
}

void TIdSysLog::Send(std::string_view datagram) {
  const sockaddr_in target = Resolve(host_, port_);
  const int fd = OpenSocket();  // the socket opens on first use
  const ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&target), sizeof target);
  if (sent < 0) {
    const int error = errno;
    // A thread's socket that has gone bad is made afresh by the next send.
    if (thread_socket_ && (error == EBADF || error == ENOTSOCK)) {
      ThreadSocket().Reset();
    }
    throw EIdSocketError(platform::WinsockErrorFromErrno(error));
  }
}

}  // namespace ostrel::syslog
