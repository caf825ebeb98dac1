// TCP server: one listener thread, one thread per accepted connection.
//
// Set the handlers, DefaultPort and limits before activation; they are not
// changed while active. Each connection thread runs OnConnect, then
// OnExecute while the connection stays up, OnException when a handler
// raised, then OnDisconnect; no exception leaves the thread.
//
// SetActive(true) binds BindAddress:DefaultPort (0.0.0.0 = all local
// addresses; port 0 picks a free one, see BoundPort()) and does nothing when
// already active; a failed bind raises EIdSocketError. SetActive(false)
// closes the listener and stops every connection (TcpConnection::StopReading:
// no byte more is accepted, what has arrived is still read for up to
// StopDrainTime ms), then waits up to TerminateWaitTime ms for their threads;
// when some are still running it raises EIdTerminateThreadTimeout. Such threads stay tracked:
// WaitForConnectionThreads() (and the destructor) join every one of them.
//
// At most MaxConnections are served at once, and a connection is never
// accepted only to be closed. When every slot is taken and a newcomer waits,
// the connection with the oldest progress (TcpConnection::LastProgressMs: its
// last complete message, or its accept) is evicted to make room, provided it
// has made none for IdleAfter ms: it is shut down and drains what had arrived
// (TcpConnection::Evict), and the newcomer is accepted at once. When no
// connection is that idle, newcomers wait in the listen backlog until a slot
// frees or one becomes idle. Evicted connections still draining are not
// counted against MaxConnections, but at most MaxConnections of them at once.
//
// OnPressure is called on the listener thread at the end of each
// PressureInterval ms in which connections were evicted, newcomers had to
// wait, or a connection was dropped for want of a thread, with that
// interval's counts: one call per interval however hard the flood.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/tcpserver/tcp_connection.h"

namespace ostrel::platform {

struct TcpPressure {
  std::size_t connections = 0;  // served when the interval ended
  std::size_t max_connections = 0;
  std::uint64_t evicted = 0;  // idle connections closed to make room
  std::uint64_t waits = 0;    // times newcomers were left in the backlog
  std::uint64_t refused = 0;  // accepted, but no thread could be started
  std::int64_t interval_ms = 0;
};

class TIdTCPServer {
 public:
  using ConnectionEvent = std::function<void(TcpConnection&)>;
  using ExceptionEvent = std::function<void(TcpConnection&, const std::exception&)>;
  using PressureEvent = std::function<void(const TcpPressure&)>;

  static constexpr std::size_t kDefaultMaxConnections = 1024;
  static constexpr int kDefaultTerminateWaitMs = 5000;
  static constexpr int kDefaultStopDrainMs = 2000;
  static constexpr int kDefaultIdleAfterMs = 1000;
  static constexpr int kDefaultPressureIntervalMs = 10000;

  TIdTCPServer();
  ~TIdTCPServer();
  TIdTCPServer(const TIdTCPServer&) = delete;
  TIdTCPServer& operator=(const TIdTCPServer&) = delete;

  ConnectionEvent OnConnect;
  ConnectionEvent OnExecute;
  ConnectionEvent OnDisconnect;
  ExceptionEvent OnException;
  PressureEvent OnPressure;

  int DefaultPort = 0;
  std::string BindAddress = "0.0.0.0";
  std::size_t MaxConnections = kDefaultMaxConnections;
  int TerminateWaitTime = kDefaultTerminateWaitMs;
  int StopDrainTime = kDefaultStopDrainMs;
  int IdleAfter = kDefaultIdleAfterMs;
  int PressureInterval = kDefaultPressureIntervalMs;

  bool Active() const noexcept { return active_; }
  void SetActive(bool active);
  // The port the listener is bound to while active, else 0.
  int BoundPort() const noexcept { return bound_port_.load(); }
  // Every connection thread still running, evicted ones included.
  std::size_t ConnectionCount() const;
  std::uint64_t EvictedCount() const noexcept { return evicted_.load(); }
  std::uint64_t RefusedCount() const noexcept { return refused_.load(); }
  void WaitForConnectionThreads();

 private:
  struct Entry;

  void Activate();
  void Deactivate();
  void ListenLoop();
  // Takes one waiting connection when there is room or an idle one to evict;
  // false when the newcomers must wait. `wait_ms` is then how long at most.
  bool Admit(int& wait_ms);
  void Accept();
  void CountPressure(std::uint64_t TcpPressure::*counter);
  int ReportPressure();  // ms until the next report is due, or -1
  void RunConnection(Entry& entry);
  void ReapFinished();  // joins finished threads; caller holds no lock
  void Wake() noexcept;

  bool active_ = false;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<int> bound_port_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> evicted_{0};
  std::atomic<std::uint64_t> refused_{0};
  // Listener thread only.
  TcpPressure pressure_;
  std::int64_t pressure_start_ms_ = -1;  // -1: nothing counted yet
  std::thread listener_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::list<std::unique_ptr<Entry>> entries_;
  std::size_t live_ = 0;
  std::size_t draining_ = 0;  // evicted, thread still running
};

}  // namespace ostrel::platform
