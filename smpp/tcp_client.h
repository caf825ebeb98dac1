// TtcTcpClient: the blocking IPv4 TCP connection of an SMSC relay with the
// 8192-octet receive queue from which PDUs are framed.
//
// One receive thread owns the queue (ReadData, PeekData, ReceiveData,
// WaitReadable); other threads may send, Shutdown and CancelBlocking at the
// same time. Close only after the receive thread is joined: a descriptor is
// never closed under a thread that waits on it. Failures are kept as Windows
// socket numbers (LastError); nothing throws.
//
// With a cancel signal set, each connected socket is registered with it, so a
// Cancel() from any thread shuts it down; a Connect after the cancel fails
// with 10004 (interrupted).
//
// Descriptors are held only while connected: Connect (or Attach) opens the
// socket and the wake-up descriptor of CancelBlocking, Close closes both. A
// client that never connected holds none. A Connect that finds no descriptor
// fails with 10024.
#pragma once

#include <atomic>
#include <string>

#include "platform/net/cancel_signal.h"
#include "smpp/receive_buffer.h"

namespace ostrel::smpp {

class TtcTcpClient {
 public:
  enum TBlockMode { bmBlocking, bmNonBlocking };

  TtcTcpClient();
  ~TtcTcpClient();
  TtcTcpClient(const TtcTcpClient&) = delete;
  TtcTcpClient& operator=(const TtcTcpClient&) = delete;

  // Endpoint settings: host names or dotted addresses, service names or
  // decimal ports. Changing a value closes an open socket first.
  const std::string& LocalHost() const { return localHost_; }
  const std::string& LocalPort() const { return localPort_; }
  const std::string& RemoteHost() const { return remoteHost_; }
  const std::string& RemotePort() const { return remotePort_; }
  TBlockMode BlockMode() const { return blockMode_; }
  void SetLocalHost(const std::string& v);
  void SetLocalPort(const std::string& v);
  void SetRemoteHost(const std::string& v);
  void SetRemotePort(const std::string& v);
  void SetBlockMode(TBlockMode v);

  // Bounds Connect and each blocked send; -1 (the default) waits without limit.
  void SetConnectTimeout(int ms) { connectTimeout_ = ms; }
  void SetSendTimeout(int ms) { sendTimeout_ = ms; }
  // Before Connect; null: no cancelling.
  void SetCancelSignal(platform::CancelSignalPtr signal) { cancel_ = std::move(signal); }

  bool Active() const { return fd_.load() >= 0; }
  bool Connected() const { return connected_.load(); }
  // Windows socket number of the last failure (10061 for a refused connect).
  int LastError() const { return lastError_.load(); }

  // Resolves RemoteHost as a dotted address first and a host name second,
  // binds unless LocalHost is empty and LocalPort is "0" or empty, and
  // connects. Empties the receive queue. True when connected.
  bool Connect();

  // Sends every octet, looping over partial sends, without SIGPIPE.
  bool SendBytes(const void* Buffer, int Count);

  // Waits (Timeout ms, -1 without limit) until the socket has data. False when
  // the peer closed, on an error, on time-out, or when CancelBlocking was called.
  bool WaitReadable(int Timeout);

  // One receive into the free tail of the queue: > 0 octets added, 0 the peer
  // closed, -1 an error (LastError), -2 no room left in the queue.
  int ReadData();

  int BytesRead() const { return buffer_.BytesRead(); }
  int PeekData(void* Buffer, int Count) const { return buffer_.PeekData(Buffer, Count); }
  int ReceiveData(void* Buffer, int Count) { return buffer_.ReceiveData(Buffer, Count); }
  TReceiveBuffer& Buffer() { return buffer_; }

  // Wakes a WaitReadable in another thread, now or when it next waits, until
  // the next Connect or Close.
  void CancelBlocking();
  // Disarms CancelBlocking before a new reader starts on the same connection.
  void ClearCancel();
  // True once Shutdown or Disconnect shut this connection down.
  bool IsShutDown() const { return shutDown_.load(); }
  // Shuts both directions down but keeps the descriptor: a reader sees the end.
  void Shutdown();
  // Closes the socket and the wake-up descriptor. Only when no other thread
  // uses the socket.
  void Close();
  // Shuts the sending side down and closes.
  void Disconnect();

  // Takes an accepted, connected socket (server mode); the queue is emptied.
  void Attach(int fd);

 private:
  bool Fail(int winsockError);
  void Reset();
  bool OpenWake();  // false with errno set

  std::string localHost_, localPort_ = "0", remoteHost_, remotePort_;
  TBlockMode blockMode_ = bmBlocking;
  int connectTimeout_ = -1;
  int sendTimeout_ = -1;
  std::atomic<int> fd_{-1};
  std::atomic<bool> connected_{false};
  std::atomic<bool> shutDown_{false};
  std::atomic<int> lastError_{0};
  std::atomic<int> wakeFd_{-1};
  platform::CancelSignalPtr cancel_;
  TReceiveBuffer buffer_;
};

}  // namespace ostrel::smpp
