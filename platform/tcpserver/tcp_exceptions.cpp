/*
 * Builds the message from the code and its text, and keeps the code.
 */
#include "platform/tcpserver/tcp_exceptions.h"

#include "platform/net/socket_errors.h"

namespace ostrel::platform {

EIdSocketError::EIdSocketError(int code)
    : EIdException("Socket Error # " + std::to_string(code) + "\n" + WinsockErrorText(code)),
      code_(code) {}

}  // namespace ostrel::platform
