// A blocking, line-based TCP client over IPv4 for numbered-reply protocols
// (SMTP, SNPP).
//
// Connect resolves the host (a dotted IPv4 address without any lookup, a name
// through the system resolver, which a cancel cannot interrupt), connects
// within a time-out and raises EIdHostRequired, EIdPortRequired,
// EIdSocketError or EIdConnectTimeout.
// Every line sent ends in CRLF and is written whole; a peer that has gone
// never raises SIGPIPE. A reply ("ddd text", continued by "ddd-text" lines)
// must arrive within the read time-out (EIdReadTimeout); its lines, their
// count and their total size are bounded (EIdMaxLineLengthExceeded,
// EIdTooManyReplyLines, both closing the connection, which can no longer be
// read in step). Connect fixes the exchange's deadline (ExchangeBudget: the
// connect time-out plus two read time-outs); no connect, write or read waits
// beyond it, so a peer that drips its replies ends as EIdReadTimeout then
// (a write as EIdSocketError 10060). A peer that closes gives
// EIdConnClosedGracefully and leaves the client disconnected. Received bytes
// are kept unchanged. One thread at a time.
//
// With a cancel signal set, a Cancel() from another thread ends every wait at
// once (the socket is shut down) and the call raises EIdSocketError 10004
// (interrupted); a Connect after the cancel raises it without connecting.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/cancel_signal.h"

namespace ostrel::platform {

struct TcpReply {
  int code = 0;                    // the three-digit code; 0 when the line had none
  std::vector<std::string> lines;  // each line's text after the code and its separator

  // The lines' texts joined by single blanks, so a reply quoted in a result
  // text or a log line stays on one line.
  std::string Text() const;
  std::string FirstLine() const { return lines.empty() ? std::string() : lines.front(); }
};

class TcpLineClient {
 public:
  static constexpr size_t kDefaultMaxLineLength = 16 * 1024;
  static constexpr size_t kDefaultMaxReplyLines = 256;
  static constexpr size_t kMaxReplyBytes = 64 * 1024;  // all lines of one reply
  static constexpr int kDefaultReadTimeoutMs = 30000;

  TcpLineClient() = default;
  ~TcpLineClient();
  TcpLineClient(const TcpLineClient&) = delete;
  TcpLineClient& operator=(const TcpLineClient&) = delete;

  void SetHost(std::string host) { host_ = std::move(host); }
  const std::string& Host() const { return host_; }
  void SetPort(int port) { port_ = port; }
  int Port() const { return port_; }
  // 0 or negative: kDefaultReadTimeoutMs.
  void SetReadTimeout(int ms) { read_timeout_ms_ = ms; }
  int ReadTimeout() const { return read_timeout_ms_; }
  void SetMaxLineLength(size_t n) { max_line_length_ = n; }
  void SetMaxReplyLines(size_t n) { max_reply_lines_ = n; }
  // Set before Connect; null: no cancelling.
  void SetCancelSignal(CancelSignalPtr signal) { cancel_ = std::move(signal); }

  // Connects to Host():Port() and starts the exchange's deadline; timeout_ms
  // 0 or negative waits as long as the system does, within that deadline. An
  // open connection is closed first.
  void Connect(int timeout_ms);
  bool Connected() const { return fd_ >= 0; }
  // Closes the connection; nothing is sent. Safe to call when closed.
  void Close() noexcept;

  void WriteLine(std::string_view line);
  void Write(std::string_view data);

  // One line without its CR LF, waiting at most the read time-out.
  std::string ReadLine();
  // One numbered reply, all of it within one read time-out.
  TcpReply GetReply();
  TcpReply SendCmd(std::string_view command);
  // Raises EIdReplyRFCError (code, reply text) for a code not in accepted.
  TcpReply SendCmd(std::string_view command, std::initializer_list<int> accepted);

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  Deadline ReadDeadline() const;
  std::string ReadLineUntil(Deadline deadline);
  bool Interrupted() const { return cancel_ && cancel_->Canceled(); }
  // Closes; raises the interruption when cancelled, else `failure`.
  template <typename Failure>
  [[noreturn]] void CloseAndThrow(Failure failure);

  std::string host_;
  int port_ = 0;
  int read_timeout_ms_ = 0;
  size_t max_line_length_ = kDefaultMaxLineLength;
  size_t max_reply_lines_ = kDefaultMaxReplyLines;
  int fd_ = -1;
  Deadline exchange_deadline_ = Deadline::max();
  CancelSignalPtr cancel_;
  std::string pending_;  // bytes received but not yet returned as lines
};

}  // namespace ostrel::platform
