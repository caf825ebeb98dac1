// TIdSysLog: sends syslog messages as UDP datagrams (IPv4).
//
// The UDP socket is opened on first use (or by SetActive(true)) and kept
// until SetActive(false) or destruction. Each send resolves Host again.
// Resolution and socket failures throw EIdSocketError with the Windows
// socket number. One sender is used by one thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "syslog/date_time.h"
#include "syslog/facility.h"
#include "syslog/message.h"
#include "syslog/unique_fd.h"

namespace ostrel::syslog {

class TIdSysLog {
 public:
  static constexpr int kDefaultSyslogPort = 514;

  // `clock` stamps the messages it sends; LocalNow by default.
  explicit TIdSysLog(LocalClock clock = LocalNow);

  const std::string& Host() const { return host_; }
  void SetHost(std::string host) { host_ = std::move(host); }
  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }
  // Kept for its users; sending never waits for a reply.
  int ReceiveTimeout() const { return receive_timeout_; }
  void SetReceiveTimeout(int ms) { receive_timeout_ = ms; }

  // Whether the socket is open.
  bool Active() const { return socket_.Valid(); }
  void SetActive(bool active);

  // Stamps the message with now when `auto_time_stamp`, then sends its
  // EncodeWireText() as one datagram to Host:Port.
  void SendSyslog(TIdSysLogMessage& message, bool auto_time_stamp);
  // Sends `text` as the message part of a new message with the given
  // facility and severity, stamped now, host name the local IPv4 address.
  void SendSyslogText(const std::string& text, TIdSyslogFacility facility,
                      TIdSyslogSeverity severity);

 private:
  void Send(std::string_view datagram);

  LocalClock clock_;
  std::string host_;
  int port_ = kDefaultSyslogPort;
  int receive_timeout_ = 0;
  UniqueFd socket_;
};

}  // namespace ostrel::syslog
