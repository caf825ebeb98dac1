// Exceptions raised by the syslog protocol classes.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::syslog {

// A message value that breaks the syslog rules (PRI range, blank in a host
// name). The parser never lets it out; the property writers do.
class EInvalidSyslogMessage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that should hold an integer does not (reading a message part's PID).
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A socket or resolver failure; Code() is the Windows socket number
// (10048, 11001, ...) and what() reads "Socket Error # <code> <text>".
class EIdSocketError : public std::runtime_error {
 public:
  explicit EIdSocketError(int code);
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace ostrel::syslog
