#include "tests/smpp/scripted_smsc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::smpp::testing {
namespace {

// Loops over short reads, retrying on EINTR; a return of 0 (peer closed) or an error gives false,
// so a PDU is never half-filled silently.
bool ReadExactly(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool ScriptedSmsc::Session::Send(const TByteDynArray& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns writing to a closed peer into a failed send instead of SIGPIPE; partial
    // sends are resumed from the offset.
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool ScriptedSmsc::Session::Respond(const ReceivedPdu& Request, uint32_t Status,
                                    const TByteDynArray& Body) {
  TtcSMSCMessageSMPP m;
  // The length counts the 16-octet header plus the body, so an empty body gives a 16-octet
  // response echoing the request's sequence number.
  m.WriteHeader({static_cast<uint32_t>(16 + Body.size()), Request.header.CommandId | kResponseBit,
                 Status, Request.header.SequenceNumber});
  m.AppendByteArray(Body);
  return Send(m.Data);
}

bool ScriptedSmsc::Session::SendInPieces(const TByteDynArray& bytes, size_t pieces) {
  // The step is rounded up, so 22 octets in 4 pieces go as 6, 6, 6 and 4; with fewer octets than
  // pieces, fewer pieces are sent.
  const size_t step = (bytes.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < bytes.size(); at += step) {
    const size_t n = std::min(step, bytes.size() - at);
    if (!Send(TByteDynArray(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + n)))) {
      return false;
    }
    // The 30 ms gap between pieces gives the receiver time to read each one separately rather than
    // as a single read.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return true;
}

// shutdown instead of close: the peer sees the end, while the descriptor stays open for Stop to
// close later.
void ScriptedSmsc::Session::Close() { shutdown(fd_, SHUT_RDWR); }

void ScriptedSmsc::DefaultHandler(Session& s, const ReceivedPdu& pdu) {
  auto cstr = [](const std::string& v) {
    TByteDynArray b(v.begin(), v.end());
    b.push_back(0);
    return b;
  };
  switch (pdu.header.CommandId) {
    case kBindTransmitter:
    case kBindReceiver:
    case kBindTransceiver:
      // Any bind is accepted with system_id "SMSC"; PDUs not listed below, such as responses, get
      // no answer.
      s.Respond(pdu, 0, cstr("SMSC"));
      break;
    case kSubmitSm:
      s.Respond(pdu, 0, cstr("id-" + std::to_string(pdu.header.SequenceNumber)));
      break;
    case kUnbind:
    case kEnquireLink:
      s.Respond(pdu, 0);
      break;
    default:
      break;
  }
}

ScriptedSmsc::ScriptedSmsc(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listen(listenFd_, 64);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedSmsc::~ScriptedSmsc() { Stop(); }

void ScriptedSmsc::Stop() {
  // exchange makes Stop run once, whether it is called directly or from the destructor.
  if (stopping_.exchange(true)) return;
  // Shutting down the listening socket makes the blocked accept4 fail, which ends AcceptLoop so
  // the join can return.
  shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Shutting down each session wakes its blocked recv, so the serve threads exit and can be
    // joined; descriptors are closed only after that.
    for (auto& s : sessions_) shutdown(s->fd(), SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (auto& s : sessions_) close(s->fd());
  close(listenFd_);
}

void ScriptedSmsc::AcceptLoop() {
  while (!stopping_) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mu_);
    // stopping_ is checked again under mu_, so no session is added after Stop has shut the
    // existing ones.
    if (stopping_) {
      close(fd);
      return;
    }
    // A session's index is its position in sessions_; unique_ptr keeps the Session address stable
    // for the serve thread as the vector grows.
    sessions_.push_back(std::make_unique<Session>(fd, static_cast<int>(sessions_.size())));
    Session* s = sessions_.back().get();
    threads_.emplace_back([this, s] { ServeLoop(s); });
    cv_.notify_all();
  }
}

void ScriptedSmsc::ServeLoop(Session* session) {
  for (;;) {
    uint8_t head[16];
    if (!ReadExactly(session->fd(), head, 16)) return;
    ReceivedPdu pdu;
    pdu.connection = session->index();
    TtcSMSCMessageSMPP m;
    m.Data.assign(head, head + 16);
    pdu.header = m.Header();
    // A length below the header size or above 65536 ends the session without reading a body, so a
    // bad length cannot cause a huge allocation.
    if (pdu.header.CommandLength < 16 || pdu.header.CommandLength > 65536) return;
    pdu.data = m.Data;
    pdu.data.resize(pdu.header.CommandLength);
    if (!ReadExactly(session->fd(), pdu.data.data() + 16, pdu.data.size() - 16)) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The PDU is recorded before the handler runs, so WaitFor sees a request even when the
      // handler never answers it.
      received_.push_back(pdu);
    }
    cv_.notify_all();
    handler_(*session, pdu);
  }
}

std::vector<ReceivedPdu> ScriptedSmsc::Received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

size_t ScriptedSmsc::CountOf(uint32_t commandId) const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& p : received_) n += p.header.CommandId == commandId;
  return n;
}

bool ScriptedSmsc::WaitFor(const std::function<bool(const ReceivedPdu&)>& match,
                           std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is checked again on each notify and on time-out, so a match already recorded
  // returns at once.
  return cv_.wait_for(lock, limit, [&] {
    for (const auto& p : received_)
      if (match(p)) return true;
    return false;
  });
}

bool ScriptedSmsc::WaitForCommand(uint32_t commandId, size_t count,
                                  std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    size_t n = 0;
    for (const auto& p : received_) n += p.header.CommandId == commandId;
    return n >= count;
  });
}

ScriptedSmsc::Session* ScriptedSmsc::WaitForSession(int index, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns nullptr if fewer than index+1 connections arrive within the limit.
  if (!cv_.wait_for(lock, limit, [&] { return static_cast<int>(sessions_.size()) > index; }))
    return nullptr;
  return sessions_[static_cast<size_t>(index)].get();
}

}  // namespace ostrel::smpp::testing
