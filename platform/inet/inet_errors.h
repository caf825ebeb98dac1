// Exceptions raised by the internet clients (TCP line client, SMTP, HTTP).
//
// Callers tell failures apart by exact class (typeid), so each kind of
// failure has its own final class: a missing host, a missing port, a socket
// error, a connect time-out. Everything else derives from EIdException too.
// Messages are short English texts; socket errors carry the Windows number.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::platform {

class EIdException : public std::runtime_error {
 public:
  explicit EIdException(const std::string& message) : std::runtime_error(message) {}
};

// No host name or address was given.
class EIdHostRequired : public EIdException {
 public:
  EIdHostRequired() : EIdException("A host is required.") {}
};

// No port (port 0) was given.
class EIdPortRequired : public EIdException {
 public:
  EIdPortRequired() : EIdException("A port is required.") {}
};

// A socket or resolver call failed; LastError() is the Windows socket number.
class EIdSocketError : public EIdException {
 public:
  explicit EIdSocketError(int last_error);
  EIdSocketError(int last_error, const std::string& message)
      : EIdException(message), last_error_(last_error) {}
  int LastError() const { return last_error_; }
  int Code() const noexcept { return last_error_; }

 private:
  int last_error_;
};

// The connection attempt did not complete within its time-out.
class EIdConnectTimeout : public EIdException {
 public:
  EIdConnectTimeout() : EIdException("Connect timed out.") {}
};

// No data arrived within the read time-out.
class EIdReadTimeout : public EIdException {
 public:
  EIdReadTimeout() : EIdException("Read timed out.") {}
};

// The peer closed the connection while a reply was awaited.
class EIdConnClosedGracefully : public EIdException {
 public:
  EIdConnClosedGracefully() : EIdException("Connection Closed Gracefully.") {}
};

// An operation that needs a connection was called without one.
class EIdNotConnected : public EIdException {
 public:
  EIdNotConnected() : EIdException("Not Connected") {}
};

// A reply line longer than the client accepts.
class EIdMaxLineLengthExceeded : public EIdException {
 public:
  EIdMaxLineLengthExceeded() : EIdException("Max line length exceeded.") {}
};

// A multi-line reply with more lines than the client accepts.
class EIdTooManyReplyLines : public EIdException {
 public:
  EIdTooManyReplyLines() : EIdException("Too many reply lines.") {}
};

// A numbered reply the caller did not accept; ErrorCode() is the reply code,
// the message the reply's text.
class EIdProtocolReplyError : public EIdException {
 public:
  EIdProtocolReplyError(int error_code, const std::string& message)
      : EIdException(message), error_code_(error_code) {}
  int ErrorCode() const { return error_code_; }

 private:
  int error_code_;
};

// A refused command of a line protocol (SMTP, SNPP).
class EIdReplyRFCError : public EIdProtocolReplyError {
 public:
  using EIdProtocolReplyError::EIdProtocolReplyError;
};

// A final HTTP status outside 200 to 299; message is the status line.
class EIdHTTPProtocolException : public EIdProtocolReplyError {
 public:
  using EIdProtocolReplyError::EIdProtocolReplyError;
};

// A request the HTTP client will not make (a scheme other than http) or a
// reply it cannot read.
class EIdHTTPError : public EIdException {
 public:
  using EIdException::EIdException;
};

}  // namespace ostrel::platform
