// An SMTP client: connect, log in and send are separate steps.
//
// Connect(timeout) opens the connection, waits for the greeting 220 and
// introduces itself with EHLO, falling back to HELO. Authenticate() logs in
// with AUTH LOGIN when the authentication type is kLogin. Send(message) issues
// MAIL FROM, one RCPT TO per recipient and DATA with the composed message,
// every line ending in CRLF and a leading "." doubled. Every refused command
// raises EIdReplyRFCError carrying the server's reply code and text; a
// connection failure raises the TCP client's exceptions. Disconnect() says
// QUIT when connected and closes. A connection whose exchange broke (no
// greeting, a read time-out, a socket failure) is closed at once without
// QUIT: waiting for a reply from a server that gave none would only double
// the wait. One thread at a time. SetCancelSignal: see TcpLineClient.
#pragma once

#include <string>

#include "platform/inet/mail_message.h"
#include "platform/inet/tcp_line_client.h"

namespace ostrel::platform {

class SmtpClient {
 public:
  enum class AuthType { kNone, kLogin };

  SmtpClient() { tcp_.SetPort(25); }
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  void SetHost(std::string host) { tcp_.SetHost(std::move(host)); }
  const std::string& Host() const { return tcp_.Host(); }
  void SetPort(int port) { tcp_.SetPort(port); }
  int Port() const { return tcp_.Port(); }
  void SetReadTimeout(int ms) { tcp_.SetReadTimeout(ms); }
  int ReadTimeout() const { return tcp_.ReadTimeout(); }
  void SetMailAgent(std::string agent) { mail_agent_ = std::move(agent); }
  const std::string& MailAgent() const { return mail_agent_; }
  void SetUsername(std::string user) { username_ = std::move(user); }
  void SetPassword(std::string password) { password_ = std::move(password); }
  void SetAuthType(AuthType type) { auth_type_ = type; }
  AuthType GetAuthType() const { return auth_type_; }
  // The name given with EHLO/HELO; the local host name when empty.
  void SetHeloName(std::string name) { helo_name_ = std::move(name); }
  void SetCancelSignal(CancelSignalPtr signal) { tcp_.SetCancelSignal(std::move(signal)); }

  void Connect(int timeout_ms);
  bool Connected() const { return tcp_.Connected(); }
  // Does nothing when the authentication type is kNone.
  void Authenticate();
  void Send(const MailMessage& message);
  // QUIT (its reply and failures ignored), then close.
  void Disconnect() noexcept;

 private:
  std::string HeloName() const;
  // Runs one step; a failure that leaves no reply to wait for closes first.
  template <typename Step>
  void InStep(Step&& step);
  void SendInStep(const MailMessage& message);

  TcpLineClient tcp_;
  std::string mail_agent_;
  std::string username_;
  std::string password_;
  std::string helo_name_;
  AuthType auth_type_ = AuthType::kNone;
};

}  // namespace ostrel::platform
