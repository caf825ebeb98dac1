// TIdSyslogServer: receives syslog datagrams over UDP (IPv4).
//
// SetActive(true) binds one socket at BindAddress:DefaultPort and starts the
// listener thread; each datagram (cut to BufferSize bytes) is parsed into a
// message and handed to OnSyslog on the listener thread, one at a time, in
// arrival order. The message is valid only during the call; one message
// object serves the listener, parsed afresh for every datagram. A second
// thread only takes datagrams off the socket, as many per call as wait, and
// queues them for the listener, so the socket's buffer does not fill while
// a handler writes its lines. OnBatchEnd, when set, runs on the listener
// thread after the last OnSyslog of each such batch, so a handler can write
// what it gathered once per batch. An exception from a handler is dropped
// and the next datagram is handled as usual. SetActive(false) wakes both
// threads at once, waits for a handler in progress to return, joins them
// and closes the socket; datagrams not yet handled are dropped. Called from
// inside the handler it only asks the listener to end after the handler
// returns (the threads are joined by the next SetActive or the destructor,
// which must not run inside the handler). No address or port reuse is set,
// so a second listener on the same port fails at bind. A receiver that ends
// by itself (a receive error it cannot go on after, or no memory for its
// buffers) tells OnListenerFailed why, on its own thread, before it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "syslog/datagram_queue.h"
#include "syslog/date_time.h"
#include "syslog/message.h"
#include "syslog/unique_fd.h"

namespace ostrel::syslog {

// The socket a datagram came in on, and who sent it.
struct TIdSocketHandle {
  std::string IP;      // local address bound
  int Port = 0;        // local port bound
  std::string PeerIP;  // sender of the datagram
  int PeerPort = 0;
};

class TIdSyslogServer {
 public:
  using TOnSyslogEvent = std::function<void(TIdSyslogServer& sender, TIdSysLogMessage& message,
                                            const TIdSocketHandle& binding)>;
  using TOnBatchEndEvent = std::function<void(TIdSyslogServer& sender)>;
  using TOnListenerFailed = std::function<void(const std::string& reason)>;

  static constexpr int kDefaultSyslogPort = 514;
  static constexpr int kDefaultBufferSize = 8192;

  TIdSyslogServer();
  ~TIdSyslogServer();
  TIdSyslogServer(const TIdSyslogServer&) = delete;
  TIdSyslogServer& operator=(const TIdSyslogServer&) = delete;

  // Settings, read when listening starts.
  int DefaultPort() const { return default_port_; }
  void SetDefaultPort(int port) { default_port_ = port; }
  // Dotted IPv4 address to bind; "0.0.0.0" (all local addresses) by default.
  const std::string& BindAddress() const { return bind_address_; }
  void SetBindAddress(std::string address) { bind_address_ = std::move(address); }
  // Bytes received per datagram; the socket's receive buffer is raised to
  // at least this (and to 4 MiB within the system's cap, so bursts wait in
  // the kernel). Values below 1 mean kDefaultBufferSize.
  int BufferSize() const { return buffer_size_; }
  void SetBufferSize(int size) { buffer_size_ = size; }

  // Handler and clock of the parsed messages; only while inactive
  // (std::logic_error otherwise).
  void SetOnSyslog(TOnSyslogEvent handler);
  void SetOnBatchEnd(TOnBatchEndEvent handler);
  void SetClock(LocalClock clock);
  void SetOnListenerFailed(TOnListenerFailed handler);

  bool Active() const { return active_.load(); }
  // true: bind and start listening; throws EIdSocketError (Windows socket
  // numbers) when the port is outside 0 to 65535, the address is not
  // IPv4 or the bind fails, leaving the server inactive. false: stop.
  void SetActive(bool active);

  // Raises OnSyslog with this server as sender when a handler is set; the
  // listener calls it once per parsed datagram, on its own thread.
  void DoSyslog(TIdSysLogMessage& message, const TIdSocketHandle& binding);

  // The port actually bound (DefaultPort 0 gives a free one); 0 while
  // inactive.
  int BoundPort() const { return bound_port_.load(); }
  // Datagrams received longer than TIdSysLogMessage::kMaxMessageLength
  // (or than BufferSize), so parsed from their first bytes only; counted
  // from the server's creation, from any thread.
  std::uint64_t CutDatagrams() const { return cut_.load(std::memory_order_relaxed); }
  // The socket's receive buffer in bytes as the system reports it; 0
  // while inactive.
  int ReceiveBufferBytes() const { return receive_buffer_bytes_.load(); }

 private:
  // The handler runs here; anything that would wait for the listener must not.
  bool OnListenerThread() const;
  void Start();
  void Stop();
  void Receive(int socket_fd, int wake_fd, int buffer_size);
  void Listen(TIdSocketHandle binding);
  void JoinThreads();
  void HandleDatagram(TIdSysLogMessage& message, const char* data, std::size_t size,
                      const TIdSocketHandle& binding);
  void EndBatch();
  void ListenerFailed(const std::string& reason) noexcept;

  int default_port_ = kDefaultSyslogPort;
  std::string bind_address_ = "0.0.0.0";
  int buffer_size_ = kDefaultBufferSize;
  TOnSyslogEvent on_syslog_;
  TOnBatchEndEvent on_batch_end_;
  TOnListenerFailed on_listener_failed_;
  LocalClock clock_ = LocalNow;

  std::mutex control_;  // serialises SetActive
  std::atomic<bool> active_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<std::thread::id> listener_id_{};
  std::atomic<int> bound_port_{0};
  std::atomic<int> receive_buffer_bytes_{0};
  std::atomic<std::uint64_t> cut_{0};
  UniqueFd socket_;
  UniqueFd wake_;  // eventfd that wakes the receiving thread for stopping
  std::unique_ptr<DatagramQueue> queue_;
  std::thread listener_;
  std::thread receiver_;
};

}  // namespace ostrel::syslog
