// TtcSMSCRelay: one client session to an SMSC. A TCP connection, a receive
// thread that frames and dispatches every incoming PDU, a keep-alive thread,
// three process-local manual-reset events on which callers wait, and a hidden
// window of the creating thread through which requests of the SMSC and
// disconnections are handed to that thread (messages 0x14E1 to 0x14E4).
//
// Every operation returns an integer and nothing throws: 0 success, -1 no
// response within ResponseTimeOut (also when the connection is lost during the
// wait), -2 not allowed in the current state, -3 a generic_nack, a positive
// Windows socket number from Connect, otherwise the SMSC's command_status.
// Responses are not matched to requests: the first one that sets the awaited
// event ends the wait.
//
// Locking: one mutex guards the state, the events with their result slots and
// the send path (a PDU is built and sent as one step). The receive thread
// publishes {status, message_id} with the event it sets. Public operations are
// serialised among callers; threads are always joined, never let go. Work for
// the window is served only while the creating thread dispatches messages.
// Destroy a relay outside its own event handlers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/msgwin/msgwin.h"
#include "platform/net/exchange_deadline.h"
#include "smpp/smsc_message.h"
#include "smpp/tcp_client.h"
#include "smpp/tcp_server.h"

namespace ostrel::smpp {

// Messages to the relay's window.
inline constexpr uint32_t kRelayMsgRequest = 0x14E1;       // a copy of a received request
inline constexpr uint32_t kRelayMsgSubmitResp = 0x14E2;    // a copy of an async submit_sm_resp
inline constexpr uint32_t kRelayMsgDisconnected = 0x14E3;  // wparam = Reason
inline constexpr uint32_t kRelayMsgServerThreadDone = 0x14E4;

// Relay results.
inline constexpr int kRelayNoResponse = -1;
inline constexpr int kRelayWrongState = -2;
inline constexpr int kRelayGenericNack = -3;

// Relay states.
enum TRelayState : uint8_t {
  kRelayIdle = 0,
  kRelayConnected = 1,
  kRelaySession = 2,
  kRelayBound = 3,
};

// The relay's threads by their roles. Each runs one loop of its relay from
// Start, and is joined (by Join or its destructor), never let go.
class TRelayThread {
 public:
  TRelayThread() = default;
  ~TRelayThread() { Join(); }
  TRelayThread(const TRelayThread&) = delete;
  TRelayThread& operator=(const TRelayThread&) = delete;

  void Start(std::function<void()> Loop) { thread_ = std::thread(std::move(Loop)); }
  bool Running() const { return thread_.joinable(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};
// Frames and dispatches the PDUs of one connection (the session's, or an
// accepted one in server mode).
class TReceiveThread final : public TRelayThread {};
// Sends enquire_link after KeepAliveInterval ms without a sent PDU.
class TKeepAliveThread final : public TRelayThread {};
// Accepts connections in server mode.
class TServerThread final : public TRelayThread {};

class TtcSMSCRelay {
 public:
  using TMessageClass = std::function<std::unique_ptr<TtcSMSCMessage>()>;
  using TDisconnectedEvent = std::function<void(TtcSMSCRelay* Sender, int Reason)>;

  TtcSMSCRelay(TMessageClass MessageClass, std::string ProtocolName);
  virtual ~TtcSMSCRelay();
  TtcSMSCRelay(const TtcSMSCRelay&) = delete;
  TtcSMSCRelay& operator=(const TtcSMSCRelay&) = delete;

  // State 0 only (else -2): connects within ResponseTimeOut, starting from a
  // closed socket and an empty queue; 0 or the socket number (state stays 0).
  int Connect(const std::string& RemoteHost, int RemotePort);
  int ConnectEx(const std::string& LocalHost, int LocalPort, const std::string& RemoteHost,
                int RemotePort);
  // State 3: unbind and, when answered with 0, StopSession; otherwise 0.
  int Unbind();
  // Shuts the connection down, joins the session's threads and closes it;
  // State is 0 afterwards.
  void Disconnect();

  // Server mode: listens on all local addresses and Port (0: the system
  // chooses; see ServerPort) and serves each accepted connection with its own
  // receive thread; requests are answered on the connection they came from.
  // 0, -2 when already serving, or the socket number when listening fails.
  virtual int StartServer(int Ignored, int Port);
  // Stops accepting; accepted connections stay until they end or the relay
  // is destroyed.
  virtual void StopServer();
  uint16_t ServerPort();
  size_t ServerConnectionCount() const;

  // State 1 only (else -2): starts the receive thread (and the keep-alive
  // thread when KeepAlive) and makes state 2.
  virtual int StartSession();
  // State 3 only (else -2): stops and joins both threads, waking the reader
  // without help from the SMSC, and makes state 1.
  virtual int StopSession();
  // Build the PDU and wait on the keep-alive or the response event.
  virtual int SendEnquireLink();
  virtual int SendUnbind();

  // Raised on the window thread (message 0x14E3): 0 orderly, -1 keep-alive
  // failure, otherwise the receive thread's socket number.
  TDisconnectedEvent OnDisconnected;

  bool KeepAlive() const { return keepAlive_.load(); }
  // In states 2 and 3 the keep-alive thread starts or stops at once.
  void SetKeepAlive(bool Value);
  int KeepAliveInterval() const { return keepAliveInterval_.load(); }
  void SetKeepAliveInterval(int Value) { keepAliveInterval_ = Value; }
  int ResponseTimeOut() const { return responseTimeOut_.load(); }
  void SetResponseTimeOut(int Value) { responseTimeOut_ = Value; }
  // The deadline of the caller's whole exchange: a connect or a wait for a
  // response ends by then too (a connect after it fails with 10060, a wait
  // gives -1), however the SMSC paces its octets. max() (the default): none.
  void SetExchangeDeadline(platform::ExchangeClock::time_point Deadline) {
    exchangeDeadline_ = Deadline.time_since_epoch().count();
  }
  // Set before Connect: a Cancel() shuts the session's connection down, which
  // ends every wait of the caller (-1) and the session's threads.
  void SetCancelSignal(platform::CancelSignalPtr Signal) {
    client_.SetCancelSignal(std::move(Signal));
  }

  uint8_t State() const;
  bool AsyncSubmit() const;
  const std::string& ProtocolName() const { return protocolName_; }
  platform::WindowHandle WindowHandle() const { return windowHandle_; }
  std::string KeepAliveEventName() const;
  std::string ResponseEventName() const;
  std::string AliveIntervalEventName() const;

 protected:
  enum class TEvent { kKeepAlive, kResponse };

  // a received deliver_sm (kind 1), on the window thread; true to answer it.
  virtual bool DeliverReceived(TtcSMSCMessage& Request) { return false; }
  // an asynchronous submit_sm_resp, on the window thread.
  virtual bool SubmitRespReceived(TtcSMSCMessage& Response) { return false; }
  // a request of the second kind, never produced by SMPP.
  virtual bool Request2Received(TtcSMSCMessage& Request) { return false; }
  // 0 before each received PDU is handled, 1 before each send.
  virtual void Notify(int Direction) {}

  // Every outgoing PDU is built and sent from OutMessage, every incoming one
  // framed and parsed into InMessage (the session's connection; accepted
  // connections have their own). Use them under the relay's rules above.
  TtcSMSCMessage& OutMessage() { return *outMessage_; }
  TtcSMSCMessage& InMessage() { return *inMessage_; }

  // Builds a PDU into the outgoing message and sends it as one step, then
  // waits for Event. RequiredState >= 0 refuses with -2 (after building) in
  // any other state. MessageId receives the last submit_sm_resp's message_id.
  int BuildSendAndWait(TEvent Event, const std::function<void(TtcSMSCMessage&)>& Build,
                       int RequiredState = -1, std::string* MessageId = nullptr);
  void ClearAsyncSubmit();
  // Moves the state from From to To when it is From.
  void AdvanceState(uint8_t From, uint8_t To);
  // Ends the session's threads and detaches the window; every destructor in
  // the hierarchy calls it first, so no thread or handler sees a half-destroyed
  // relay. Idempotent.
  void StopAll();

 private:
  struct TSlot {
    bool set = true;  // manual-reset events start set
    bool lost = false;
    int32_t status = 0;
    std::string messageId;
  };
  struct TWindowLink;
  struct TServerConnection;

  void ReceiveLoop(TtcTcpClient& Connection, TtcSMSCMessage& In, std::atomic<bool>& Terminated,
                   TServerConnection* ServerSide);
  void KeepAliveLoop();
  void ServerLoop();
  void StopServerConnections();
  void HandleIncoming(TtcSMSCMessage& In);
  void Publish(TSlot& Slot, int32_t Status, const std::string* MessageId);
  void LoseConnection(int Reason);
  void ConnectionLost(int Reason, bool WakeWaiters);
  void Respond(const TtcSMSCMessage& Request);
  std::intptr_t RelayWndProc(platform::WindowMessage& Msg);
  void StartKeepAliveThread();
  void StopKeepAliveThread();
  bool SendOutLocked();

  const TMessageClass messageClass_;
  const std::string protocolName_;
  std::unique_ptr<TtcSMSCMessage> outMessage_;
  std::unique_ptr<TtcSMSCMessage> inMessage_;
  TtcTcpClient client_;

  std::atomic<bool> keepAlive_{true};
  std::atomic<int> keepAliveInterval_{10000};
  std::atomic<int> responseTimeOut_{10000};
  std::atomic<platform::ExchangeClock::rep> exchangeDeadline_{
      platform::ExchangeClock::time_point::max().time_since_epoch().count()};
  // Milliseconds to the exchange's deadline (INT_MAX without one).
  int MsToExchangeDeadline() const;

  std::recursive_mutex callerMu_;  // serialises the public operations

  mutable std::mutex mu_;  // state, events, slots, send path
  std::condition_variable cv_;
  uint8_t state_ = kRelayIdle;
  bool asyncSubmit_ = false;
  TSlot keepAliveSlot_, responseSlot_;
  bool aliveIntervalSet_ = false;
  std::string lastSubmitMessageId_;

  TReceiveThread receiveThread_;
  TKeepAliveThread keepAliveThread_;
  std::atomic<bool> receiveTerminated_{false}, keepAliveTerminated_{false};

  std::unique_ptr<TtcTcpServer> server_;
  TServerThread serverThread_;
  std::atomic<bool> serverTerminated_{false};
  mutable std::mutex serverMu_;  // the list, and server-side clients while a response is sent
  std::list<std::shared_ptr<TServerConnection>> serverConnections_;
  uint64_t nextConnectionId_ = 0;

  std::shared_ptr<TWindowLink> link_;
  std::unique_ptr<platform::MessageWindow> window_;
  platform::WindowHandle windowHandle_ = platform::kNoWindow;
};

}  // namespace ostrel::smpp
