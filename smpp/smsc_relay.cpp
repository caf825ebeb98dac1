/*
 * Runs an SMPP relay: one outgoing TCP connection to an SMSC, whose state moves among idle,
 * connected, session and bound, plus an optional listening server whose accepted connections each
 * get their own receive thread. Receive threads frame PDUs and either publish responses into
 * responseSlot_ or keepAliveSlot_ under mu_, waking the caller blocked in BuildSendAndWait, or
 * post copies of requests to a message window whose thread runs the handlers and replies through
 * Respond. A keep-alive thread sends enquire_link after an interval with no outgoing PDU, and each
 * loss is reported once by posting to the window. callerMu_ serialises the control calls, which go
 * Connect or ConnectEx, StartSession, Unbind or StopSession, then Disconnect; StopAll, also run by
 * the destructor, ends everything.
 */
#include "smpp/smsc_relay.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/net/socket_errors.h"

namespace ostrel::smpp {

using platform::kWsaEconnaborted;
using platform::kWsaEconnreset;
using platform::kWsaEintr;
using platform::kWsaEshutdown;

using TMessagePayload = std::unique_ptr<TtcSMSCMessage>;

// Shared by the relay and the window callback; the callback holds mu while it runs, so once
// StopAll has nulled relay, later messages go to the default procedure and never reach a destroyed
// relay.
struct TtcSMSCRelay::TWindowLink {
  std::mutex mu;
  TtcSMSCRelay* relay = nullptr;
};

// One accepted connection with its own socket, receive buffer, stop flag and thread;
// serverConnections_ owns it, and its thread keeps a raw pointer that stays valid until the entry
// is removed and the thread joined.
struct TtcSMSCRelay::TServerConnection {
  uint64_t id = 0;
  TtcTcpClient client;
  std::unique_ptr<TtcSMSCMessage> in;
  std::atomic<bool> terminated{false};
  TReceiveThread thread;
};

// The window callback captures the shared link rather than this, so the window can still deliver
// queued messages after the relay has detached.
TtcSMSCRelay::TtcSMSCRelay(TMessageClass MessageClass, std::string ProtocolName)
    : messageClass_(std::move(MessageClass)),
      protocolName_(std::move(ProtocolName)),
      outMessage_(messageClass_()),
      inMessage_(messageClass_()),
      link_(std::make_shared<TWindowLink>()) {
  link_->relay = this;
  std::shared_ptr<TWindowLink> link = link_;
  window_ = std::make_unique<platform::MessageWindow>([link](platform::WindowMessage& msg) {
    std::lock_guard<std::mutex> lock(link->mu);
    if (link->relay == nullptr) return platform::DefaultWindowProc(msg);
    return link->relay->RelayWndProc(msg);
  });
  windowHandle_ = window_->handle();
}

TtcSMSCRelay::~TtcSMSCRelay() { StopAll(); }

// The order matters: detach the window first so no handler runs during teardown, then stop the
// server and its connections, then set receiveTerminated_ before waking the reader so it returns
// quietly instead of reporting a loss, and close the socket only after the join.
void TtcSMSCRelay::StopAll() {
  if (link_) {
    std::lock_guard<std::mutex> lock(link_->mu);  // waits for a running handler
    link_->relay = nullptr;
  }
  window_.reset();  // drops the copies still queued for the window
  std::lock_guard<std::recursive_mutex> caller(callerMu_);
  StopServer();
  StopServerConnections();
  receiveTerminated_ = true;
  client_.Shutdown();
  client_.CancelBlocking();
  StopKeepAliveThread();
  receiveThread_.Join();
  client_.Close();
  std::lock_guard<std::mutex> lock(mu_);
  state_ = kRelayIdle;
}

uint8_t TtcSMSCRelay::State() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

bool TtcSMSCRelay::AsyncSubmit() const {
  std::lock_guard<std::mutex> lock(mu_);
  return asyncSubmit_;
}

std::string TtcSMSCRelay::KeepAliveEventName() const {
  return "smscr-keepalive-" + std::to_string(windowHandle_);
}
std::string TtcSMSCRelay::ResponseEventName() const {
  return "smscr-response-" + std::to_string(windowHandle_);
}
std::string TtcSMSCRelay::AliveIntervalEventName() const {
  return "smscr-aliveinterval-" + std::to_string(windowHandle_);
}

void TtcSMSCRelay::ClearAsyncSubmit() {
  std::lock_guard<std::mutex> lock(mu_);
  asyncSubmit_ = false;
}

// Ignored is not used. An already running server gives kRelayWrongState; if opening the port
// fails, its error is returned and server_ is left unchanged.
int TtcSMSCRelay::StartServer(int Ignored, int Port) {
  std::lock_guard<std::recursive_mutex> caller(callerMu_);
  if (serverThread_.Running()) return kRelayWrongState;
  auto server = std::make_unique<TtcTcpServer>();
  if (!server->Open(Port)) return server->LastError();
  server_ = std::move(server);
  serverTerminated_ = false;
  serverThread_.Start([this] { ServerLoop(); });
  return 0;
}

// Cancel wakes a blocked accept and notify_all wakes the 100 ms pause in ServerLoop; server_ is
// released only after the join, because ServerLoop uses it.
void TtcSMSCRelay::StopServer() {
  std::lock_guard<std::recursive_mutex> caller(callerMu_);
  if (!serverThread_.Running()) return;
  serverTerminated_ = true;
  server_->Cancel();
  cv_.notify_all();
  serverThread_.Join();
  server_.reset();
}

uint16_t TtcSMSCRelay::ServerPort() {
  std::lock_guard<std::recursive_mutex> caller(callerMu_);
  return server_ ? server_->Port() : 0;
}

size_t TtcSMSCRelay::ServerConnectionCount() const {
  std::lock_guard<std::mutex> lock(serverMu_);
  return serverConnections_.size();
}

// Each accepted descriptor becomes a TServerConnection with a fresh id; its thread is started
// while serverMu_ is held, so the window thread cannot handle that id's done message and join the
// thread before it has started. Any exception ends the loop silently.
void TtcSMSCRelay::ServerLoop() {
  try {
    while (!serverTerminated_) {
      const int fd = server_->AcceptConnection();
      if (fd < 0) {
        if (serverTerminated_) return;
        // Such as running out of descriptors: pause instead of spinning.
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(100),
                     [this] { return serverTerminated_.load(); });
        continue;
      }
      auto connection = std::make_shared<TServerConnection>();
      connection->client.Attach(fd);
      connection->in = messageClass_();
      std::lock_guard<std::mutex> lock(serverMu_);
      connection->id = ++nextConnectionId_;
      serverConnections_.push_back(connection);
      TServerConnection* c = connection.get();
      c->thread.Start([this, c] { ReceiveLoop(c->client, *c->in, c->terminated, c); });
    }
  } catch (...) {
  }
}

// Takes the whole list out under the lock and joins outside it; from then on Respond finds none of
// these connections live and drops replies to them. The newest connections are stopped first.
void TtcSMSCRelay::StopServerConnections() {
  std::list<std::shared_ptr<TServerConnection>> all;
  {
    std::lock_guard<std::mutex> lock(serverMu_);
    all.swap(serverConnections_);
  }
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    TServerConnection& c = **it;
    c.terminated = true;
    c.client.Shutdown();
    c.client.CancelBlocking();
    c.thread.Join();
  }
}

// Changes the state only if it is still From, so a loss that has already set idle is not
// overwritten, e.g. by StopSession's change from bound to connected.
void TtcSMSCRelay::AdvanceState(uint8_t From, uint8_t To) {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_ == From) state_ = To;
}

// exchangeDeadline_ holds ExchangeClock ticks; INT_MAX from here means no deadline, as ConnectEx
// treats it.
int TtcSMSCRelay::MsToExchangeDeadline() const {
  return platform::MsUntil(platform::ExchangeClock::time_point(
      platform::ExchangeClock::duration(exchangeDeadline_.load())));
}

int TtcSMSCRelay::Connect(const std::string& RemoteHost, int RemotePort) {
  return ConnectEx("", 0, RemoteHost, RemotePort);
}

// Allowed only from idle. The timeout is ResponseTimeOut if positive, otherwise none (-1), capped
// by the time left to the exchange deadline: 5000 with 2000 left gives 2000, and 0 with 3000 left
// gives 3000. A connect error that is not positive is reported as kWsaEnotconn.
int TtcSMSCRelay::ConnectEx(const std::string& LocalHost, int LocalPort,
                            const std::string& RemoteHost, int RemotePort) {
  std::lock_guard<std::recursive_mutex> caller(callerMu_);
  if (State() != kRelayIdle) return kRelayWrongState;
  // A session that ended by itself leaves threads that have finished or are
  // finishing: join them and start from a closed socket and an empty queue.
  receiveTerminated_ = true;
  client_.CancelBlocking();
  StopKeepAliveThread();
  receiveThread_.Join();
  client_.Close();

  client_.SetLocalHost(LocalHost);
  client_.SetLocalPort(std::to_string(LocalPort));
  client_.SetRemoteHost(RemoteHost);
  client_.SetRemotePort(std::to_string(RemotePort));
  client_.SetBlockMode(TtcTcpClient::bmBlocking);
  int timeout = ResponseTimeOut() > 0 ? ResponseTimeOut() : -1;
  const int left = MsToExchangeDeadline();
  if (left <= 0) return platform::kWsaEtimedout;
  if (left != INT_MAX) timeout = timeout < 0 ? left : std::min(timeout, left);
  client_.SetConnectTimeout(timeout);
  client_.SetSendTimeout(timeout);
  if (!client_.Connect()) {
    const int err = client_.LastError();
    return err > 0 ? err : platform::kWsaEnotconn;
  }
  std::lock_guard<std::mutex> lock(mu_);
  state_ = kRelayConnected;
  return 0;
}

// The messages are prepared and the state set under mu_, before the reader starts.
int TtcSMSCRelay::StartSession() {
  std::lock_guard<std::recursive_mutex> caller(callerMu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != kRelayConnected) return kRelayWrongState;
    state_ = kRelaySession;  // before the threads: a loss they see must win
    inMessage_->PrepareSession();
    outMessage_->Client = &client_;
    outMessage_->PrepareSession();
  }
  receiveThread_.Join();
  receiveTerminated_ = false;
  // Clears the cancellation left by earlier stops before the new reader starts waiting.
  client_.ClearCancel();
  receiveThread_.Start([this] { ReceiveLoop(client_, InMessage(), receiveTerminated_, nullptr); });
  if (KeepAlive()) StartKeepAliveThread();
  return 0;
}

// Only from bound. Keep-alive stops first so no enquire_link goes out without a reader; the socket
// stays open and the state returns to connected unless a loss got there first.
int TtcSMSCRelay::StopSession() {
  std::lock_guard<std::recursive_mutex> caller(callerMu_);
  if (State() != kRelayBound) return kRelayWrongState;
  StopKeepAliveThread();
  // The reader is woken through the connection's wake-up descriptor, so it
  // ends whether or not the SMSC sends or closes anything.
  receiveTerminated_ = true;
  client_.CancelBlocking();
  receiveThread_.Join();
  AdvanceState(kRelayBound, kRelayConnected);
  return 0;
}

// When not bound, this returns 0 without sending anything. If the unbind gets no response or an
// error status, that code is returned and the session keeps running.
int TtcSMSCRelay::Unbind() {
  std::lock_guard<std::recursive_mutex> caller(callerMu_);
  if (State() != kRelayBound) return 0;
  const int result = SendUnbind();
  if (result != 0) return result;
  return StopSession();
}

void TtcSMSCRelay::Disconnect() {
  std::lock_guard<std::recursive_mutex> caller(callerMu_);
  // Shut down first and close only after the threads are joined: the receive
  // thread sees the end and reports the loss itself from states 2 and 3.
  client_.Shutdown();
  client_.CancelBlocking();
  StopKeepAliveThread();
  receiveThread_.Join();
  // With no session there is no reader to report the loss, so it is reported here, without waking
  // waiters.
  if (State() == kRelayConnected) ConnectionLost(0, false);
  client_.Close();
  std::lock_guard<std::mutex> lock(mu_);
  state_ = kRelayIdle;
}

void TtcSMSCRelay::SetKeepAlive(bool Value) {
  std::lock_guard<std::recursive_mutex> caller(callerMu_);
  // exchange returns the old value, so an unchanged setting does nothing; the thread itself is
  // started or stopped only while in session or bound.
  if (keepAlive_.exchange(Value) == Value) return;
  const uint8_t state = State();
  if (state != kRelaySession && state != kRelayBound) return;
  if (Value) {
    StartKeepAliveThread();
  } else {
    StopKeepAliveThread();
  }
}

void TtcSMSCRelay::StartKeepAliveThread() {
  // Stops any earlier keep-alive thread first, so at most one runs.
  StopKeepAliveThread();
  keepAliveTerminated_ = false;
  keepAliveThread_.Start([this] { KeepAliveLoop(); });
}

// Wakes the interval wait, and if no enquire_link response has been published, marks the slot set
// and lost so a pending SendEnquireLink returns kRelayNoResponse at once instead of waiting out
// the timeout.
void TtcSMSCRelay::StopKeepAliveThread() {
  keepAliveTerminated_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    aliveIntervalSet_ = true;
    if (!keepAliveSlot_.set) keepAliveSlot_ = TSlot{true, true, 0, {}};
  }
  cv_.notify_all();
  keepAliveThread_.Join();
}

// Called with mu_ held. Setting aliveIntervalSet_ restarts the keep-alive wait, because every sent
// PDU counts as activity. With no client nothing is sent and the result is false.
bool TtcSMSCRelay::SendOutLocked() {
  Notify(1);
  const bool sent = outMessage_->Client != nullptr &&
                    outMessage_->Client->SendBytes(outMessage_->Data.data(),
                                                   static_cast<int>(outMessage_->Data.size()));
  // A send that failed part-way leaves the stream unusable: end the
  // connection so that its reader reports the loss.
  if (!sent && outMessage_->Client != nullptr) outMessage_->Client->Shutdown();
  aliveIntervalSet_ = true;
  cv_.notify_all();
  return sent;
}

// mu_ is held from building until the wait releases it, so Respond cannot overwrite outMessage_ in
// between, and the slot is reset before sending so a fast reply, published under mu_, is not lost.
// The wait is ResponseTimeOut clamped at 0, and for responses also capped by the exchange
// deadline. An unset or lost slot, or a failed send, gives kRelayNoResponse; a state other than
// RequiredState gives kRelayWrongState without sending.
int TtcSMSCRelay::BuildSendAndWait(TEvent Event, const std::function<void(TtcSMSCMessage&)>& Build,
                                   int RequiredState, std::string* MessageId) {
  std::unique_lock<std::mutex> lock(mu_);
  TSlot& slot = Event == TEvent::kResponse ? responseSlot_ : keepAliveSlot_;
  Build(*outMessage_);
  outMessage_->Client = &client_;
  int result = kRelayNoResponse;
  if (RequiredState >= 0 && state_ != RequiredState) {
    result = kRelayWrongState;
  } else {
    slot = TSlot{false, false, 0, {}};
    if (SendOutLocked()) {
      int timeout = std::max(ResponseTimeOut(), 0);
      if (Event == TEvent::kResponse) timeout = std::min(timeout, MsToExchangeDeadline());
      const bool set =
          cv_.wait_for(lock, std::chrono::milliseconds(timeout), [&slot] { return slot.set; });
      result = (!set || slot.lost) ? kRelayNoResponse : slot.status;
    }
  }
  // Gives whatever submit message ID was last recorded, whatever the outcome of this exchange.
  if (MessageId) *MessageId = lastSubmitMessageId_;
  return result;
}

int TtcSMSCRelay::SendEnquireLink() {
  return BuildSendAndWait(TEvent::kKeepAlive, [](TtcSMSCMessage& m) { m.BuildEnquireLink(); });
}

int TtcSMSCRelay::SendUnbind() {
  return BuildSendAndWait(TEvent::kResponse, [](TtcSMSCMessage& m) { m.BuildUnbind(); });
}

// Called with mu_ held; a null MessageId leaves the slot's ID empty.
void TtcSMSCRelay::Publish(TSlot& Slot, int32_t Status, const std::string* MessageId) {
  Slot.set = true;
  Slot.lost = false;
  Slot.status = Status;
  Slot.messageId = MessageId ? *MessageId : std::string();
}

// Runs on a receive thread. Requests are posted as copies because In is reused for the next PDU,
// and they are answered on the window thread. In asynchronous submit mode a submit_sm response
// goes to the window and no waiter is woken. A generic nack fills both slots because it can answer
// either kind of request.
void TtcSMSCRelay::HandleIncoming(TtcSMSCMessage& In) {
  Notify(0);
  TtcSMSCMessage& in = In;
  const uint8_t kind = in.ClassifyPdu() & 0x7F;
  switch (kind) {
    case kPduDeliver:
    case kPduRequest2:
    case kPduAcknowledged:
      platform::PostWindowMessage(windowHandle_, kRelayMsgRequest, 0, 0,
                                  platform::MakePayload<TMessagePayload>(in.CreateCopy()));
      return;
    case kPduSubmitResp: {
      in.ParseSubmitResp();
      const std::string id = in.ResponseMessageID();
      std::unique_lock<std::mutex> lock(mu_);
      lastSubmitMessageId_ = id;
      if (asyncSubmit_) {
        lock.unlock();
        platform::PostWindowMessage(windowHandle_, kRelayMsgSubmitResp, 0, 0,
                                    platform::MakePayload<TMessagePayload>(in.CreateCopy()));
        return;
      }
      Publish(responseSlot_, in.Status, &id);
      break;
    }
    case kPduKeepAliveResp2: {
      in.Status = 0;
      std::lock_guard<std::mutex> lock(mu_);
      Publish(keepAliveSlot_, 0, nullptr);
      break;
    }
    case kPduBindResp:
    case kPduUnbindResp: {
      if (kind == kPduBindResp) {
        in.ParseBindResp();
      } else {
        in.ParseUnbindResp();
      }
      std::lock_guard<std::mutex> lock(mu_);
      Publish(responseSlot_, in.Status, nullptr);
      break;
    }
    case kPduEnquireLinkResp: {
      in.ParseEnquireLinkResp();
      std::lock_guard<std::mutex> lock(mu_);
      Publish(keepAliveSlot_, in.Status, nullptr);
      break;
    }
    case kPduNack9:
    case kPduGenericNack: {
      in.Status = kRelayGenericNack;
      std::lock_guard<std::mutex> lock(mu_);
      Publish(responseSlot_, kRelayGenericNack, nullptr);
      Publish(keepAliveSlot_, kRelayGenericNack, nullptr);
      break;
    }
    default:
      return;  // dropped, an unbind from the SMSC included
  }
  cv_.notify_all();
}

// Serves both the SMSC connection (ServerSide null) and server-side connections. A server-side
// thread cannot join itself, so on loss it posts its id and the window thread joins and frees it.
// After a PDU the loop frames again before reading, since more PDUs may already be buffered; the
// Terminated checks after the wait keep stops that were asked for from being reported.
void TtcSMSCRelay::ReceiveLoop(TtcTcpClient& Connection, TtcSMSCMessage& In,
                               std::atomic<bool>& Terminated, TServerConnection* ServerSide) {
  const auto lose = [&](int reason) {
    if (ServerSide == nullptr) {
      LoseConnection(reason);
      return;
    }
    // The window thread joins and frees a finished server-side connection.
    Connection.Shutdown();
    Terminated = true;
    platform::PostWindowMessage(windowHandle_, kRelayMsgServerThreadDone,
                                static_cast<std::uintptr_t>(ServerSide->id), 0);
  };
  try {
    while (!Terminated) {
      const TFraming framing = In.FramePdu(Connection);
      if (framing == TFraming::kPdu) {
        HandleIncoming(In);
        continue;
      }
      if (framing == TFraming::kInvalid) {
        // A length that can never be a PDU: the stream cannot be resynchronised.
        lose(kWsaEconnaborted);
        return;
      }
      if (!Connection.WaitReadable(-1)) {
        if (Terminated) return;
        int reason = Connection.LastError();
        if (reason == kWsaEintr && Connection.IsShutDown()) reason = kWsaEshutdown;
        lose(reason);
        return;
      }
      if (Terminated) return;
      const int n = Connection.ReadData();
      if (n > 0) continue;
      // A read of 0 means the peer closed: a shutdown if this side shut the socket, otherwise a
      // reset; -2 is reported as an abort.
      if (n == 0) {
        lose(Connection.IsShutDown() ? kWsaEshutdown : kWsaEconnreset);
      } else {
        lose(n == -2 ? kWsaEconnaborted : Connection.LastError());
      }
      return;
    }
  } catch (...) {
    lose(kWsaEconnaborted);
  }
}

// Runs on the reader thread, so it only sets the stop flags and does not join; the threads are
// joined later by Disconnect, StopAll or ConnectEx.
void TtcSMSCRelay::LoseConnection(int Reason) {
  client_.Shutdown();
  keepAliveTerminated_ = true;
  receiveTerminated_ = true;
  ConnectionLost(Reason, true);
}

// Several paths (reader, keep-alive, Disconnect) can detect the same loss; only the one that finds
// a non-idle state posts a report. The reason goes through wparam with a signed cast, so -1 comes
// back as -1 in RelayWndProc.
void TtcSMSCRelay::ConnectionLost(int Reason, bool WakeWaiters) {
  if (Reason == kWsaEintr) Reason = 0;
  bool report = false;
  {
    // The state and the waiters' slots change together: a woken waiter
    // already sees state 0, and learns that no response will come.
    std::lock_guard<std::mutex> lock(mu_);
    report = state_ != kRelayIdle;  // one report per loss
    state_ = kRelayIdle;
    if (WakeWaiters) {
      aliveIntervalSet_ = true;
      responseSlot_ = TSlot{true, true, 0, {}};
      keepAliveSlot_ = TSlot{true, true, 0, {}};
    }
  }
  cv_.notify_all();
  if (report) {
    platform::PostWindowMessage(windowHandle_, kRelayMsgDisconnected,
                                static_cast<std::uintptr_t>(static_cast<std::intptr_t>(Reason)), 0);
  }
}

// Each round clears aliveIntervalSet_ and waits KeepAliveInterval ms (at least 0); any send or
// stop sets it and restarts the wait, so enquire_link goes out only after a full interval with no
// outgoing PDU.
void TtcSMSCRelay::KeepAliveLoop() {
  try {
    while (!keepAliveTerminated_) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        aliveIntervalSet_ = false;
        const int interval = std::max(KeepAliveInterval(), 0);
        const bool sent = cv_.wait_for(lock, std::chrono::milliseconds(interval), [this] {
          return aliveIntervalSet_ || keepAliveTerminated_;
        });
        if (sent) continue;  // only sent PDUs count as activity
      }
      if (keepAliveTerminated_) return;
      const int result = SendEnquireLink();
      // No response counts as a loss, reported with reason -1, unless keep-alive was being
      // stopped, in which case StopKeepAliveThread caused the lost slot.
      if (result == kRelayNoResponse && !keepAliveTerminated_) {
        // Wake the reader too; the socket itself stays open until Disconnect.
        receiveTerminated_ = true;
        client_.CancelBlocking();
        keepAliveTerminated_ = true;
        ConnectionLost(-1, true);
        return;
      }
    }
  } catch (...) {
  }
}

// Runs on the window thread; the lock order is serverMu_, then mu_. A request without a client is
// answered on the SMSC connection, and a server-side target is answered only if it is still in the
// list.
void TtcSMSCRelay::Respond(const TtcSMSCMessage& Request) {
  // Held through the send: a server-side client is not freed under it.
  std::lock_guard<std::mutex> serverLock(serverMu_);
  TtcTcpClient* target = Request.Client ? Request.Client : &client_;
  if (target != &client_) {
    bool live = false;
    for (const auto& c : serverConnections_) live = live || &c->client == target;
    if (!live) return;  // that connection has ended
  }
  std::lock_guard<std::mutex> lock(mu_);
  outMessage_->Client = target;
  outMessage_->BuildResponse(Request);
  SendOutLocked();
}

// Runs on the window thread. A deliver or the second request kind is answered only if its handler
// returns true, and an acknowledged PDU is always answered. A done id that StopServerConnections
// has already taken is not found and is ignored; the join runs outside serverMu_.
std::intptr_t TtcSMSCRelay::RelayWndProc(platform::WindowMessage& Msg) {
  switch (Msg.message) {
    case kRelayMsgRequest: {
      TMessagePayload* copy = Msg.PayloadAs<TMessagePayload>();
      if (copy == nullptr || !*copy) return 0;
      TtcSMSCMessage& request = **copy;
      const uint8_t kind = request.ClassifyPdu() & 0x7F;
      bool answer = false;
      if (kind == kPduDeliver) answer = DeliverReceived(request);
      if (kind == kPduRequest2) answer = Request2Received(request);
      if (kind == kPduAcknowledged) answer = true;
      if (answer) Respond(request);
      return 0;
    }
    case kRelayMsgSubmitResp: {
      TMessagePayload* copy = Msg.PayloadAs<TMessagePayload>();
      if (copy != nullptr && *copy) SubmitRespReceived(**copy);
      return 0;
    }
    case kRelayMsgServerThreadDone: {
      std::shared_ptr<TServerConnection> finished;
      {
        std::lock_guard<std::mutex> lock(serverMu_);
        for (auto it = serverConnections_.begin(); it != serverConnections_.end(); ++it) {
          if ((*it)->id == static_cast<uint64_t>(Msg.wparam)) {
            finished = *it;
            serverConnections_.erase(it);
            break;
          }
        }
      }
      if (finished) finished->thread.Join();
      return 0;
    }
    case kRelayMsgDisconnected:
      if (OnDisconnected) {
        OnDisconnected(this, static_cast<int>(static_cast<std::intptr_t>(Msg.wparam)));
      }
      return 0;
    default:
      return platform::DefaultWindowProc(Msg);
  }
}

}  // namespace ostrel::smpp
