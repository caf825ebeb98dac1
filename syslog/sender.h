// TIdSysLog: sends syslog messages as UDP datagrams (IPv4).
//
// The UDP socket is opened on first use (or by SetActive(true)) and kept
// until SetActive(false) or destruction. With UseThreadSocket(true) the
// sender instead sends through one socket kept per thread (opened by that
// thread's first datagram, closed when the thread ends), so a sender made per
// datagram costs no socket of its own; each datagram still goes alone to
// Host:Port. Given a descriptor share, the thread's socket holds one of it
// while the thread keeps it; a send that would open it with none left fails
// as if the system had none (10024). Each send resolves Host again (a dotted IPv4 address without
// the resolver). Resolution and socket failures throw EIdSocketError with
// the Windows socket number. One sender is used by one thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/descriptor_share.h"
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

  // Set before the first send; the thread's socket is never closed by the
  // sender (SetActive(false) only lets it go). `share` (not owned, living
  // as long as the threads) counts that socket when this sender opens it.
  void UseThreadSocket(bool use, platform::DescriptorShare* share = nullptr) {
    thread_socket_ = use;
    share_ = share;
  }

  // Whether the socket is open (with a thread socket: taken by this sender).
  bool Active() const { return socket_.Valid() || thread_taken_; }
  void SetActive(bool active);

  // Stamps the message with now when `auto_time_stamp`, then sends its
  // EncodeWireText() as one datagram to Host:Port.
  void SendSyslog(TIdSysLogMessage& message, bool auto_time_stamp);
  // Sends `text` as the message part of a new message with the given
  // facility and severity, stamped now, host name the local IPv4 address:
  // the same bytes as SendSyslog would, written without a message object.
  void SendSyslogText(const std::string& text, TIdSyslogFacility facility,
                      TIdSyslogSeverity severity);

 private:
  void Send(std::string_view datagram);
  int OpenSocket();

  LocalClock clock_;
  std::string host_;
  int port_ = kDefaultSyslogPort;
  int receive_timeout_ = 0;
  bool thread_socket_ = false;
  platform::DescriptorShare* share_ = nullptr;
  bool thread_taken_ = false;  // sends through the thread's socket
  UniqueFd socket_;
};

}  // namespace ostrel::syslog
