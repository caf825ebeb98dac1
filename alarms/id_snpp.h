// TIdSNPP: a pager client for SNPP level 1 (PAGE, MESS, SEND, QUIT).
//
// Connect(timeout) connects and reads the greeting; a greeting other than
// 220 says QUIT, closes and raises EIdSNPPConnectionRefused (code 502, the
// greeting's text). Any failure after the TCP connection was made closes it
// before the failure goes on. SendPage sends one single-line text to one
// pager: a text or pager ID with CR or LF raises before anything is sent; a
// PAGE, MESS or SEND the server refuses raises EIdReplyRFCError with the
// server's reply, at once. Disconnect says QUIT and reads one reply when
// connected, then closes; a read time-out or socket failure closes at once
// instead (a server that gave no reply would not answer QUIT either). Status
// notifications go to OnStatus when set. One thread at a time.
// SetCancelSignal: see platform::TcpLineClient.
#pragma once

#include <functional>
#include <string>

#include "platform/inet/inet_errors.h"
#include "platform/inet/tcp_line_client.h"

namespace ostrel::alarms {

class EIdSNPPException : public platform::EIdException {
 public:
  using platform::EIdException::EIdException;
};

class EIdSNPPConnectionRefused : public platform::EIdProtocolReplyError {
 public:
  explicit EIdSNPPConnectionRefused(const std::string& reply_text)
      : platform::EIdProtocolReplyError(502, reply_text) {}
};

class EIdSNPPNoMultiLineMessages : public EIdSNPPException {
 public:
  EIdSNPPNoMultiLineMessages()
      : EIdSNPPException("TIdSNPP Mess command only supports single line Messages.") {}
};

class TIdSNPP {
 public:
  static constexpr int kDefaultPort = 7777;

  TIdSNPP() { tcp_.SetPort(kDefaultPort); }
  ~TIdSNPP() { Disconnect(); }
  TIdSNPP(const TIdSNPP&) = delete;
  TIdSNPP& operator=(const TIdSNPP&) = delete;

  void SetHost(std::string host) { tcp_.SetHost(std::move(host)); }
  const std::string& Host() const { return tcp_.Host(); }
  void SetPort(int port) { tcp_.SetPort(port); }
  int Port() const { return tcp_.Port(); }
  void SetReadTimeout(int ms) { tcp_.SetReadTimeout(ms); }
  int ReadTimeout() const { return tcp_.ReadTimeout(); }
  void SetCancelSignal(platform::CancelSignalPtr signal) {
    tcp_.SetCancelSignal(std::move(signal));
  }

  void Connect(int timeout_ms);
  bool Connected() const { return tcp_.Connected(); }
  void Disconnect() noexcept;

  // "PAGE <id>"; true on 250, else false and a status notification with the
  // reply's first line.
  bool PageCommand(const std::string& pager_id);
  // "MESS <text>"; true on 250, else false and a status notification.
  bool MessCommand(const std::string& text);
  // Nothing is sent when the pager ID or the text is empty.
  void SendPage(const std::string& pager_id, const std::string& text);

  // The last reply read.
  const platform::TcpReply& LastReply() const { return last_; }

  std::function<void(const std::string&)> OnStatus;

 private:
  void Status(const std::string& text);
  // Runs one exchange; a failure that leaves no reply to wait for closes.
  template <typename Step>
  auto InStep(Step&& step);

  platform::TcpLineClient tcp_;
  platform::TcpReply last_;
};

}  // namespace ostrel::alarms
