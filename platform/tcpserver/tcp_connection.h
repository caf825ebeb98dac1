// One accepted TCP connection, as its connection thread sees it.
//
// ReadCurrentBuffer() waits up to ReadTimeout() ms for data, receives once
// (at most 32768 bytes) and returns the bytes; nothing within the time-out
// raises EIdReadTimeout. A close by the peer is no exception: the read
// returns empty and Connected() turns false. Disconnect() may be called
// from any thread: it shuts the socket down, which wakes a waiting read.
// The socket is closed when the object is destroyed.
//
// StopReading() is the server's stop, from any thread: the socket is shut
// down both ways at once, so the peer's later bytes are refused (reset, never
// acknowledged), but what has already arrived stays readable: the reads return
// it without waiting, then the connection ends. Reading ends at `bound_ms`
// even when bytes are left.
#pragma once

#include <atomic>
#include <cstdint>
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
  void StopReading(int bound_ms) noexcept;
  // True once a stop ended the connection after bytes came in during it (or
  // left some unread): the stream was cut at an arbitrary point, so bytes after
  // its last complete message are incomplete. Reader thread only.
  bool CutByStop() const noexcept { return stopping_.load() && read_during_stop_; }

  const std::string& PeerIP() const noexcept { return peer_ip_; }
  int PeerPort() const noexcept { return peer_port_; }

 private:
  const int fd_;
  const std::string peer_ip_;
  const int peer_port_;
  std::atomic<int> read_timeout_ms_{0};
  std::atomic<bool> connected_{true};
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> stop_deadline_ms_{0};  // steady clock
  bool read_during_stop_ = false;                  // reader thread only
};

}  // namespace ostrel::platform
