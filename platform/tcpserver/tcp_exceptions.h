// Exceptions of the TCP server and its connections.
//
// The intake tells a quiet end of a connection from a failure by the exact
// class of the exception (not by a base class), so every case has its own
// final class. All derive from EIdException, which carries the message.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::platform {

class EIdException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read waited the connection's read time-out and nothing arrived.
class EIdReadTimeout final : public EIdException {
 public:
  EIdReadTimeout() : EIdException("Read timed out.") {}
};

// A connect did not complete in time (kept for the intake's comparison).
class EIdConnectTimeout final : public EIdException {
 public:
  EIdConnectTimeout() : EIdException("Connect timed out.") {}
};

// A read or write on a connection that is already closed.
class EIdClosedSocketDisconnected final : public EIdException {
 public:
  EIdClosedSocketDisconnected() : EIdException("Disconnected.") {}
};

// A socket call failed; Code() is the Windows socket number.
class EIdSocketError final : public EIdException {
 public:
  explicit EIdSocketError(int code);
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

// Deactivation gave up waiting for connection threads to end.
class EIdTerminateThreadTimeout final : public EIdException {
 public:
  EIdTerminateThreadTimeout() : EIdException("Terminate Thread Timeout") {}
};

}  // namespace ostrel::platform
