// TtcTcpServer: the listening socket of a relay's server mode, on all local
// IPv4 addresses. One accept thread waits in AcceptConnection; Cancel wakes it
// from any thread. Failures are kept as Windows socket numbers.
#pragma once

#include <atomic>
#include <cstdint>

namespace ostrel::smpp {

class TtcTcpServer {
 public:
  TtcTcpServer();
  ~TtcTcpServer();
  TtcTcpServer(const TtcTcpServer&) = delete;
  TtcTcpServer& operator=(const TtcTcpServer&) = delete;

  // Listens on Port (0: a port the system chooses). False with LastError set.
  bool Open(int Port);
  bool Active() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }
  int LastError() const { return lastError_.load(); }

  // Waits for a connection and accepts it: its descriptor, or -1 when
  // cancelled or failed (LastError tells which; 10004 for Cancel).
  int AcceptConnection();
  // Wakes AcceptConnection, now or when it next waits.
  void Cancel();
  // Only when no thread waits in AcceptConnection.
  void Close();

 private:
  int fd_ = -1;
  int wakeFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> lastError_{0};
};

}  // namespace ostrel::smpp
