// The engine's UDP endpoint. Activate() binds the local address and port;
// when that fails (port 161 needs privileges, or another agent holds the
// port) Send() still works from an ephemeral port, so only Activate's result
// shows the failure. Close-on-exec sockets, IPv4 only.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "snmp/engine/ber.h"

namespace ostrel::snmp::engine {

// IPv4 address (host byte order) of a dotted address or a host name; throws
// EngineError with the Windows resolver number.
std::uint32_t ResolveIpv4(const std::string& host);
// The local address the system would send from to reach `destination`.
std::uint32_t OutgoingAddress(std::uint32_t destination);

class TrapSocket {
 public:
  TrapSocket() = default;
  TrapSocket(const TrapSocket&) = delete;
  TrapSocket& operator=(const TrapSocket&) = delete;
  ~TrapSocket() { Deactivate(); }

  // Binds local_host (empty: any address) and local_port. Throws EngineError on
  // failure; the socket then stays unbound.
  void Activate(const std::string& local_host, int local_port);
  void Deactivate();
  // The port the bound socket holds, 0 when none is bound.
  int BoundPort() const { return bound_port_; }
  // Sends one datagram; throws EngineError with the Windows socket number.
  void Send(std::uint32_t address, std::uint16_t port, const Bytes& datagram);

 private:
  int bound_fd_ = -1;
  int bound_port_ = 0;
  int ephemeral_fd_ = -1;
};

}  // namespace ostrel::snmp::engine
