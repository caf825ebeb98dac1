// Exceptions raised by the syslog protocol classes.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/inet/inet_errors.h"

namespace ostrel::syslog {

// A message value that breaks the syslog rules (PRI range, blank in a host
// name). The parser never lets it out; the property writers do.
class EInvalidSyslogMessage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The texts of the parser's refusals.
inline constexpr const char* kIncorrectPriSection = "Invalid syslog message: incorrect PRI section";
// Followed by the number in quotes.
inline constexpr const char* kIncorrectPriNumber = "Invalid syslog message: incorrect PRI number ";
// Followed by the header text in quotes.
inline constexpr const char* kIncorrectTimestamp = "Invalid syslog message: incorrect timestamp ";
// A header whose fields are in range but name no real date or time.
inline constexpr const char* kInvalidDateEncode = "Invalid argument to date encode";
inline constexpr const char* kInvalidTimeEncode = "Invalid argument to time encode";

// A text that should hold an integer does not (reading a message part's PID).
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A socket or resolver failure: the one class of the whole project, so a
// handler tells it apart by exact type wherever it comes from. Code() is the
// Windows socket number (10048, 11001, ...) and what() reads
// "Socket Error # <code> <text>".
using EIdSocketError = platform::EIdSocketError;

}  // namespace ostrel::syslog
