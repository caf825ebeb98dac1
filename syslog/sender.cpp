#include "syslog/sender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/net/socket_errors.h"
#include "syslog/errors.h"

namespace ostrel::syslog {

TIdSysLog::TIdSysLog(LocalClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = LocalNow;
}

void TIdSysLog::SetActive(bool active) {
  if (!active) {
    socket_.Reset();
    return;
  }
  if (socket_.Valid()) return;
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.Valid()) throw EIdSocketError(platform::WinsockErrorFromErrno(errno));
  socket_ = std::move(sock);
}

void TIdSysLog::SendSyslog(TIdSysLogMessage& message, bool auto_time_stamp) {
  if (auto_time_stamp) message.SetTimeStamp(clock_());
  Send(message.EncodeWireText());
}

void TIdSysLog::SendSyslogText(const std::string& text, TIdSyslogFacility facility,
                               TIdSyslogSeverity severity) {
  TIdSysLogMessage message(clock_);
  message.Msg().SetText(text);
  message.SetFacility(facility);
  message.SetSeverity(severity);
  SendSyslog(message, true);
}

void TIdSysLog::Send(std::string_view datagram) {
  if (port_ < 0 || port_ > 65535) throw EIdSocketError(platform::kWsaEaddrnotavail);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host_.c_str(), nullptr, &hints, &found);
  if (rc != 0) throw EIdSocketError(platform::WinsockErrorFromResolver(rc, errno));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
  if (found == nullptr || found->ai_addr == nullptr) {
    throw EIdSocketError(platform::kWsaHostNotFound);
  }
  sockaddr_in target = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  target.sin_port = htons(static_cast<std::uint16_t>(port_));

  SetActive(true);  // the socket opens on first use
  const ssize_t sent = ::sendto(socket_.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&target), sizeof target);
  if (sent < 0) throw EIdSocketError(platform::WinsockErrorFromErrno(errno));
}

}  // namespace ostrel::syslog
