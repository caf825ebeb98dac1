// Exceptions of the TCP server and its connections.
//
// The intake tells a quiet end of a connection from a failure by the exact
// class of the exception (not by a base class). The socket, read time-out and
// connect time-out cases are the internet clients' own classes
// (platform/inet/inet_errors.h), so one failure has one type everywhere;
// the two below exist only for the server.
#pragma once

#include "platform/inet/inet_errors.h"

namespace ostrel::platform {

// A read or write on a connection that is already closed.
class EIdClosedSocketDisconnected final : public EIdException {
 public:
  EIdClosedSocketDisconnected() : EIdException("Disconnected.") {}
};

// Deactivation gave up waiting for connection threads to end.
class EIdTerminateThreadTimeout final : public EIdException {
 public:
  EIdTerminateThreadTimeout() : EIdException("Terminate Thread Timeout") {}
};

}  // namespace ostrel::platform
