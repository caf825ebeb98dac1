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
//
// CutByStop() tells whether such a stop cut the stream in the middle: a reset
// while stopping (the peer was still sending) or bytes left unread at the
// bound. Bytes the peer really sent are whole: its close reached us, or nothing
// more came within the bound. When the drain ended before that is known, the
// call waits for it, at most until the stop's bound.
//
// Evict() is the server's stop of one idle connection to make room: the same
// shutdown and drain, but the peer is not waited for; a message left without
// its end is handled as it stands, as at a time-out, unless the peer's later
// bytes were refused with a reset (CutByStop true).
//
// MarkProgress() is the handler's note that the connection did useful work
// (a complete message); LastProgressMs() (steady clock, set at construction)
// is what the server's choice of whom to evict and the intake's time-out go by.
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
  // A stop or an eviction has begun: the reads drain what had arrived.
  bool Stopping() const noexcept { return stopping_.load(); }
  // True when a stop ended the connection by cutting the stream, so bytes
  // after its last complete message are incomplete (see above). Reader thread
  // only, once the reads have ended; may wait until the stop's bound.
  bool CutByStop() noexcept;
  void Evict(int bound_ms) noexcept;

  void MarkProgress() noexcept;
  std::int64_t LastProgressMs() const noexcept { return progress_ms_.load(); }
  // Milliseconds of the clock LastProgressMs() uses.
  static std::int64_t NowMs() noexcept;

  const std::string& PeerIP() const noexcept { return peer_ip_; }
  int PeerPort() const noexcept { return peer_port_; }

 private:
  const int fd_;
  const std::string peer_ip_;
  const int peer_port_;
  std::atomic<int> read_timeout_ms_{0};
  std::atomic<bool> connected_{true};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> evicted_{false};
  std::atomic<std::int64_t> progress_ms_;
  std::atomic<std::int64_t> stop_deadline_ms_{0};  // steady clock

  // How the reads ended; reader thread only.
  enum class End { kOpen, kPeerClosed, kDrained, kCut };
  enum class PeerState { kSending, kClosed, kReset };
  std::string Ended(End how) noexcept;
  PeerState Peer() const noexcept;
  End end_ = End::kOpen;
};

}  // namespace ostrel::platform
