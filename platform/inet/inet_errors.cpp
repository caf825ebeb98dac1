/*
 * Builds the socket error's message from its number and that number's text, and keeps the number
 * for LastError().
 */
#include "platform/inet/inet_errors.h"

#include "platform/net/socket_errors.h"

namespace ostrel::platform {

EIdSocketError::EIdSocketError(int last_error)
    : EIdException("Socket Error # " + std::to_string(last_error) + " " +
                   WinsockErrorText(last_error)),
      last_error_(last_error) {}

}  // namespace ostrel::platform
