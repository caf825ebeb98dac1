// One accepted TCP connection, as its connection thread sees it.
//
// ReadCurrentBuffer() waits up to ReadTimeout() ms for data, receives once
// (at most 32768 bytes) and returns the bytes; nothing within the time-out
// raises EIdReadTimeout. A close by the peer is no exception: the read
// returns empty and Connected() turns false. Disconnect() may be called
// from any thread: it shuts the socket down, which wakes a waiting read.
// The socket is closed when the object is destroyed.
#pragma once

#include <atomic>
#include <string>

namespace ostrel::platform {

class TcpConnection {
 public:
  static constexpr int kMaxRead = 32768;

  TcpConnection(int fd, std::string peer_ip, int peer_port);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Read time-out in ms; 0 or below waits without limit.
  int ReadTimeout() const noexcept { return read_timeout_ms_.load(); }
  void SetReadTimeout(int ms) noexcept { read_timeout_ms_.store(ms); }

  bool Connected() const noexcept { return connected_.load(); }
  std::string ReadCurrentBuffer();
  // Sends every byte; raises EIdClosedSocketDisconnected or EIdSocketError.
  void Write(const std::string& bytes);
  void Disconnect() noexcept;

  const std::string& PeerIP() const noexcept { return peer_ip_; }
  int PeerPort() const noexcept { return peer_port_; }

 private:
  const int fd_;
  const std::string peer_ip_;
  const int peer_port_;
  std::atomic<int> read_timeout_ms_{0};
  std::atomic<bool> connected_{true};
};

}  // namespace ostrel::platform
