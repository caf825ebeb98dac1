// TCP server: one listener thread, one thread per accepted connection.
//
// Set the handlers, DefaultPort and limits before activation; they are not
// changed while active, except the descriptor bounds (DescriptorSlots,
// MaxDraining), which SetDescriptorBounds changes at any time: newcomers are
// looked at again under the new bounds at once, and connections above a
// lowered bound are not closed for it (newcomers wait, or evict idle ones,
// until the count is below it). Each connection thread runs OnConnect, then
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
// At most MaxConnections (and DescriptorSlots) are served at once, and a connection is never
// accepted only to be closed. When every slot is taken and a newcomer waits,
// the connection with the oldest progress (TcpConnection::LastProgressMs: its
// last complete message, or its accept) is evicted to make room, provided it
// has made none for IdleAfter ms: it is shut down and drains what had arrived
// (TcpConnection::Evict), and the newcomer is accepted at once. When no
// connection is that idle, newcomers wait in the listen backlog until a slot
// frees or one becomes idle. Evicted connections still draining are not
// counted against the slots, but at most MaxDraining of them at once (0: as
// many as the slots), so the server never holds more sockets than the slots
// and MaxDraining besides its listener.
//
// An accept that fails for want of a descriptor or of memory (EMFILE,
// ENFILE, ENOBUFS, ENOMEM) is never retried in a loop: the listener is left
// alone for a back-off (50 ms, doubling up to 1 s, back to 50 ms after an
// accept; a connection ending ends the wait at once), the longest-idle
// connection (idle for IdleAfter ms) is evicted to give its descriptor back,
// and OnAcceptError is called on the listener thread with the Windows socket
// number, once per failure.
//
// OnPressure is called on the listener thread at the end of each
// PressureInterval ms in which connections were evicted, newcomers had to
// wait, or a connection was dropped for want of a thread, with that
// interval's counts: one call per interval however hard the flood.
#pragma once

#include <algorithm>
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
  std::uint64_t evicted = 0;         // idle connections closed to make room
  std::uint64_t waits = 0;           // times newcomers were left in the backlog
  std::uint64_t refused = 0;         // accepted, but no thread could be started
  std::uint64_t no_descriptors = 0;  // accepts failed for want of a descriptor
  std::int64_t interval_ms = 0;
};

class TIdTCPServer {
 public:
  using ConnectionEvent = std::function<void(TcpConnection&)>;
  using ExceptionEvent = std::function<void(TcpConnection&, const std::exception&)>;
  using PressureEvent = std::function<void(const TcpPressure&)>;
  using AcceptErrorEvent = std::function<void(int winsock_error)>;

  static constexpr std::size_t kDefaultMaxConnections = 1024;
  static constexpr int kDefaultTerminateWaitMs = 5000;
  static constexpr int kDefaultStopDrainMs = 2000;
  static constexpr int kDefaultIdleAfterMs = 1000;
  static constexpr int kDefaultPressureIntervalMs = 10000;
  static constexpr int kFirstAcceptBackoffMs = 50;
  static constexpr int kLastAcceptBackoffMs = 1000;

  TIdTCPServer();
  ~TIdTCPServer();
  TIdTCPServer(const TIdTCPServer&) = delete;
  TIdTCPServer& operator=(const TIdTCPServer&) = delete;

  ConnectionEvent OnConnect;
  ConnectionEvent OnExecute;
  ConnectionEvent OnDisconnect;
  ExceptionEvent OnException;
  PressureEvent OnPressure;
  AcceptErrorEvent OnAcceptError;

  int DefaultPort = 0;
  std::string BindAddress = "0.0.0.0";
  std::size_t MaxConnections = kDefaultMaxConnections;
  // What the process's descriptors allow (0: no bound): the slots are the
  // smaller of the two. Set by the programs from their open-file limit.
  std::atomic<std::size_t> DescriptorSlots{0};
  std::atomic<std::size_t> MaxDraining{0};  // 0: as many as the slots
  int TerminateWaitTime = kDefaultTerminateWaitMs;
  int StopDrainTime = kDefaultStopDrainMs;
  int IdleAfter = kDefaultIdleAfterMs;
  int PressureInterval = kDefaultPressureIntervalMs;

  // Any thread, active or not.
  void SetDescriptorBounds(std::size_t descriptor_slots, std::size_t max_draining);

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
  // Takes one newcomer; a failure for want of resources sets the back-off.
  void Accept();
  void AcceptFailed(int err);
  // The live connection with the oldest progress, not yet evicted; caller holds mu_.
  Entry* OldestProgress(std::int64_t& mark);
  // Evicts `victim`; caller holds mu_.
  void EvictLocked(Entry& victim);
  std::size_t Slots() const {
    const std::size_t bound = DescriptorSlots.load();
    return bound > 0 ? std::min(MaxConnections, bound) : MaxConnections;
  }
  std::size_t DrainingLimit() const {
    const std::size_t bound = MaxDraining.load();
    return bound > 0 ? bound : Slots();
  }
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
  int backoff_ms_ = kFirstAcceptBackoffMs;
  std::int64_t backoff_until_ms_ = -1;  // -1: the listener is watched
  std::thread listener_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::list<std::unique_ptr<Entry>> entries_;
  std::size_t live_ = 0;
  std::size_t draining_ = 0;  // evicted, thread still running
};

}  // namespace ostrel::platform
