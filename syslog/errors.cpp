/*
 * Builds the socket error's message from its code and the platform text, keeping the code.
 */
#include "syslog/errors.h"

#include "platform/net/socket_errors.h"

namespace ostrel::syslog {

EIdSocketError::EIdSocketError(int code)
    : std::runtime_error("Socket Error # " + std::to_string(code) + " " +
                         platform::WinsockErrorText(code)),
      code_(code) {}

}  // namespace ostrel::syslog
