/*
 * Runs an SMTP session over the TCP line client. Connect reads the greeting and introduces the
 * client, Authenticate runs AUTH LOGIN, Send runs one mail transaction, and Disconnect ends the
 * session with QUIT. Authenticate and Send first check Connected() and then run inside InStep.
 * InStep closes the connection on a read time-out or socket error and rethrows, so a later
 * Disconnect sends no QUIT to a peer that gave no reply. A refused command leaves the connection
 * open.
 */
#include "platform/inet/smtp_client.h"

#include <cstdint>

#include "platform/host/local_host.h"
#include "platform/inet/inet_errors.h"

namespace ostrel::platform {
namespace {

std::string Base64(std::string_view in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Full 3-byte groups become 4 characters, and a tail of 1 or 2 bytes gets "==" or "=": "ab"
  // gives "YWI=", and empty input gives empty output.
  while (i + 2 < in.size()) {
    uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
    i += 3;
  }
  if (i + 1 == in.size()) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// An address inside MAIL FROM / RCPT TO: nothing that could end the command.
std::string EnvelopeAddress(const std::string& address) {
  for (char c : address) {
    if (c == '\r' || c == '\n' || c == '<' || c == '>') {
      // The address is checked before its command is written. During Send, this exception is not
      // one that InStep closes on, and MAIL FROM and any earlier RCPT TO commands have already
      // gone out.
      throw EIdException("Invalid e-mail address.");
    }
  }
  return "<" + address + ">";
}

}  // namespace

SmtpClient::~SmtpClient() { Disconnect(); }

std::string SmtpClient::HeloName() const {
  return helo_name_.empty() ? LocalHostName() : helo_name_;
}

template <typename Step>
void SmtpClient::InStep(Step&& step) {
  try {
    step();
  } catch (const EIdReadTimeout&) {
    tcp_.Close();
    throw;
  } catch (const EIdSocketError&) {
    tcp_.Close();
    throw;
  }
}

void SmtpClient::Connect(int timeout_ms) {
  tcp_.Connect(timeout_ms);
  try {
    TcpReply greeting = tcp_.GetReply();
    if (greeting.code != 220) throw EIdReplyRFCError(greeting.code, greeting.Text());
    TcpReply ehlo = tcp_.SendCmd("EHLO " + HeloName());
    // A non-250 reply to EHLO is not an error in itself, but HELO must then get 250.
    if (ehlo.code != 250) tcp_.SendCmd("HELO " + HeloName(), {250});
  } catch (...) {
    tcp_.Close();  // no session was opened: nothing to QUIT
    throw;
  }
}

void SmtpClient::Authenticate() {
  // kNone returns before the connection check, so this does nothing even when disconnected.
  if (auth_type_ == AuthType::kNone) return;
  if (!Connected()) throw EIdNotConnected();
  InStep([&] {
    // The user name and the password are each sent in Base64 after a 334 prompt, and 235 means the
    // login succeeded.
    tcp_.SendCmd("AUTH LOGIN", {334});
    tcp_.SendCmd(Base64(username_), {334});
    tcp_.SendCmd(Base64(password_), {235});
  });
}

void SmtpClient::Send(const MailMessage& message) {
  if (!Connected()) throw EIdNotConnected();
  // This is checked before any command is sent, so an empty recipient list puts nothing on the
  // wire.
  if (message.recipients.empty()) throw EIdException("No recipients for the message.");
  InStep([&] { SendInStep(message); });
}

void SmtpClient::SendInStep(const MailMessage& message) {
  tcp_.SendCmd("MAIL FROM:" + EnvelopeAddress(message.from.address), {250});
  for (const MailAddress& to : message.recipients) {
    // 251 is accepted in the same way as 250.
    tcp_.SendCmd("RCPT TO:" + EnvelopeAddress(to.address), {250, 251});
  }
  tcp_.SendCmd("DATA", {354});
  // Every composed line ends in CRLF; a line starting with "." gets a second
  // one, so no text can end the data early.
  std::string data = message.Compose(mail_agent_);
  std::string stuffed;
  stuffed.reserve(data.size() + 16);
  bool line_start = true;
  for (char c : data) {
    // line_start starts out true, so the first line is checked too: a line ".x" goes out as "..x".
    if (line_start && c == '.') stuffed += '.';
    stuffed += c;
    line_start = c == '\n';
  }
  // The composed data always ends in CRLF, so this completes the CRLF.CRLF terminator.
  stuffed += ".\r\n";
  tcp_.Write(stuffed);
  TcpReply done = tcp_.GetReply();
  if (done.code != 250) throw EIdReplyRFCError(done.code, done.Text());
}

void SmtpClient::Disconnect() noexcept {
  // QUIT goes only over an open connection, while Close runs in every case, and noexcept lets the
  // destructor call this.
  if (tcp_.Connected()) {
    try {
      tcp_.SendCmd("QUIT");
    } catch (...) {
      // The connection goes anyway.
    }
  }
  tcp_.Close();
}

}  // namespace ostrel::platform
