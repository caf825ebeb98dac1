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
// At most MaxConnections run at once; further connections are closed at
// once and counted. OnRefused(total) is called on the listener thread for
// the first refusal after the server last had room, so a flood gives one
// call, not one per connection.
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

class TIdTCPServer {
 public:
  using ConnectionEvent = std::function<void(TcpConnection&)>;
  using ExceptionEvent = std::function<void(TcpConnection&, const std::exception&)>;
  using RefusedEvent = std::function<void(std::uint64_t refused_total)>;

  static constexpr std::size_t kDefaultMaxConnections = 1024;
  static constexpr int kDefaultTerminateWaitMs = 5000;
  static constexpr int kDefaultStopDrainMs = 2000;

  TIdTCPServer();
  ~TIdTCPServer();
  TIdTCPServer(const TIdTCPServer&) = delete;
  TIdTCPServer& operator=(const TIdTCPServer&) = delete;

  ConnectionEvent OnConnect;
  ConnectionEvent OnExecute;
  ConnectionEvent OnDisconnect;
  ExceptionEvent OnException;
  RefusedEvent OnRefused;

  int DefaultPort = 0;
  std::string BindAddress = "0.0.0.0";
  std::size_t MaxConnections = kDefaultMaxConnections;
  int TerminateWaitTime = kDefaultTerminateWaitMs;
  int StopDrainTime = kDefaultStopDrainMs;

  bool Active() const noexcept { return active_; }
  void SetActive(bool active);
  // The port the listener is bound to while active, else 0.
  int BoundPort() const noexcept { return bound_port_.load(); }
  std::size_t ConnectionCount() const;
  std::uint64_t RefusedCount() const noexcept { return refused_.load(); }
  void WaitForConnectionThreads();

 private:
  struct Entry;

  void Activate();
  void Deactivate();
  void ListenLoop();
  void Accept();
  void RunConnection(Entry& entry);
  void ReapFinished();  // joins finished threads; caller holds no lock
  void Wake() noexcept;

  bool active_ = false;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<int> bound_port_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> refused_{0};
  bool refusing_ = false;  // listener thread only
  std::thread listener_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::list<std::unique_ptr<Entry>> entries_;
  std::size_t live_ = 0;
};

}  // namespace ostrel::platform
