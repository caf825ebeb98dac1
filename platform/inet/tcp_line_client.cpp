/*
 * Implements a blocking IPv4 client that writes CRLF-terminated lines and reads numbered replies.
 * Connect validates host and port, resolves the address, opens a non-blocking socket and waits for
 * the connection with poll. It stores the descriptor in fd_ only after success and fixes
 * exchange_deadline_, which caps every later wait. Write loops over send; ReadLineUntil fills
 * pending_ from recv and cuts it at LF; GetReply builds one numbered reply from ReadLineUntil;
 * SendCmd is WriteLine followed by GetReply. Failure paths check the cancel signal before closing,
 * so a cancelled wait is reported as kWsaEintr rather than as the socket error it causes.
 */
#include "platform/inet/tcp_line_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/inet/inet_errors.h"
#include "platform/net/exchange_deadline.h"
#include "platform/net/socket_errors.h"

namespace ostrel::platform {
namespace {

using Clock = ExchangeClock;

int MsLeft(Clock::time_point deadline) { return MsUntil(deadline); }

// Waits for events on fd until the deadline; false on time-out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  // After EINTR the loop polls again with the time recomputed from the deadline, so a signal
  // neither shortens nor stretches the wait.
  for (;;) {
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, MsLeft(deadline));
    // A positive result also covers error and hang-up events; callers learn the cause from send,
    // recv or SO_ERROR.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) throw EIdSocketError(WinsockErrorFromErrno(errno));
  }
}

sockaddr_in Resolve(const std::string& host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port is set before the dotted-address shortcut, so that early return yields a complete
  // address.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // A dotted address needs no lookup; only a name waits for the resolver,
  // which no cancel can interrupt.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    // errno is captured before freeaddrinfo can change it and is passed along with the resolver
    // code; a success without any result is reported as EAI_NONAME.
    int err = errno;
    if (found) ::freeaddrinfo(found);
    throw EIdSocketError(WinsockErrorFromResolver(rc != 0 ? rc : EAI_NONAME, err));
  }
  // Only the first IPv4 result is used; since the lookup had no service, the port is set again
  // below.
  addr = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Example: "250 OK", "250-x" and "250" have a code; "2500" and "25 x" do not.
bool HasCode(const std::string& line) {
  return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
         (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

}  // namespace

// Example: {"a", "b"} gives "a b". While the text is still empty no blank is added, so {"", "x"}
// gives "x".
std::string TcpReply::Text() const {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += ' ';
    text += line;
  }
  return text;
}

TcpLineClient::~TcpLineClient() { Close(); }

// Unregistering before close keeps a later cancel from acting on a descriptor number the system
// may hand out again; clearing pending_ keeps bytes of an old connection out of the next one.
void TcpLineClient::Close() noexcept {
  if (fd_ >= 0) {
    if (cancel_) cancel_->Unregister(fd_);
    ::close(fd_);
  }
  fd_ = -1;
  pending_.clear();
}

template <typename Failure>
void TcpLineClient::CloseAndThrow(Failure failure) {
  // Read before Close: a cancel ends waits by shutting the socket down, so the error it provokes
  // is reported as the interruption.
  const bool interrupted = Interrupted();
  Close();
  if (interrupted) throw EIdSocketError(kWsaEintr);
  throw failure;
}

void TcpLineClient::Connect(int timeout_ms) {
  Close();
  if (host_.empty()) throw EIdHostRequired();
  if (port_ == 0) throw EIdPortRequired();
  // Port 0 means unset; any other value outside 1 to 65535 is refused as an unusable address.
  if (port_ < 0 || port_ > 65535) throw EIdSocketError(kWsaEaddrnotavail);
  exchange_deadline_ =
      ExchangeDeadline(timeout_ms, read_timeout_ms_ > 0 ? read_timeout_ms_ : kDefaultReadTimeoutMs);
  sockaddr_in addr = Resolve(host_, port_);

  // Non-blocking so the connect can be bounded by poll; every later read and write also waits
  // through poll.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw EIdSocketError(WinsockErrorFromErrno(errno));
  // A failed registration (the header ties this to a cancel that came first) closes the new socket
  // and raises the interruption.
  if (cancel_ && !cancel_->Register(fd)) {
    ::close(fd);
    throw EIdSocketError(kWsaEintr);
  }
  // Does for the local fd what CloseAndThrow does for fd_; since fd_ is set only at the end, a
  // failed Connect leaves the client disconnected.
  auto fail = [this, fd](auto&& failure) {
    const bool interrupted = Interrupted();
    if (cancel_) cancel_->Unregister(fd);
    ::close(fd);
    if (interrupted) throw EIdSocketError(kWsaEintr);
    throw failure;
  };
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) fail(EIdSocketError(WinsockErrorFromErrno(errno)));
    // Example: with a 5000 ms time-out the wait ends after 5 s, or earlier at the exchange
    // deadline; 0 or negative uses the exchange deadline alone.
    Clock::time_point deadline =
        timeout_ms > 0 ? Clock::now() + std::chrono::milliseconds(timeout_ms) : exchange_deadline_;
    deadline = std::min(deadline, exchange_deadline_);
    bool ready = false;
    try {
      ready = WaitFor(fd, POLLOUT, deadline);
    } catch (const EIdSocketError& e) {
      // A poll error goes through fail so the socket is closed and a cancel is recognised.
      fail(e);
    }
    if (!ready) fail(EIdConnectTimeout());
    int err = 0;
    socklen_t len = sizeof err;
    // Once the socket is writable, SO_ERROR holds the connect's outcome.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) fail(EIdSocketError(WinsockErrorFromErrno(err)));
  }
  // A cancel during the wait can leave the socket looking writable, so it is checked again before
  // the socket is adopted.
  if (Interrupted()) fail(EIdSocketError(kWsaEintr));
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
}

// Example: read time-out 0 gives now plus 30000 ms, unless the exchange deadline comes sooner.
TcpLineClient::Deadline TcpLineClient::ReadDeadline() const {
  int ms = read_timeout_ms_ > 0 ? read_timeout_ms_ : kDefaultReadTimeoutMs;
  return std::min(Clock::now() + std::chrono::milliseconds(ms), exchange_deadline_);
}

void TcpLineClient::WriteLine(std::string_view line) {
  std::string data(line);
  data += "\r\n";
  Write(data);
}

void TcpLineClient::Write(std::string_view data) {
  if (fd_ < 0) throw EIdNotConnected();
  // One deadline for the whole buffer, however many partial sends it takes.
  Deadline deadline = ReadDeadline();
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of SIGPIPE.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A write time-out raises kWsaEtimedout without closing the connection.
      if (!WaitFor(fd_, POLLOUT, deadline)) throw EIdSocketError(kWsaEtimedout);
      continue;
    }
    // A send returning 0 for a non-empty buffer is reported as EPIPE.
    CloseAndThrow(EIdSocketError(WinsockErrorFromErrno(n < 0 ? errno : EPIPE)));
  }
}

std::string TcpLineClient::ReadLine() { return ReadLineUntil(ReadDeadline()); }

std::string TcpLineClient::ReadLineUntil(Deadline deadline) {
  if (fd_ < 0) throw EIdNotConnected();
  for (;;) {
    // One recv may bring several lines; they come from pending_ one per call before recv runs
    // again.
    size_t eol = pending_.find('\n');
    if (eol != std::string::npos) {
      size_t len = eol;
      // Only a CR directly before the LF is dropped, so LF-only lines are accepted.
      if (len > 0 && pending_[len - 1] == '\r') --len;
      if (len > max_line_length_) {
        Close();  // the rest of the stream can no longer be read in step
        throw EIdMaxLineLengthExceeded();
      }
      std::string line = pending_.substr(0, len);
      pending_.erase(0, eol + 1);
      return line;
    }
    // +1 leaves room for the CR of a line that is exactly at the limit.
    if (pending_.size() > max_line_length_ + 1) {
      // Example: with limit 16384 a buffer of 16385 bytes without LF may still be a full line plus
      // its CR; 16386 cannot be.
      Close();
      throw EIdMaxLineLengthExceeded();
    }
    // A read time-out leaves the connection open and pending_ intact.
    if (!WaitFor(fd_, POLLIN, deadline)) throw EIdReadTimeout();
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      CloseAndThrow(EIdConnClosedGracefully());
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      CloseAndThrow(EIdSocketError(WinsockErrorFromErrno(errno)));
    }
  }
}

TcpReply TcpLineClient::GetReply() {
  // One deadline for every line of the reply, so a slow continuation cannot extend the wait.
  Deadline deadline = ReadDeadline();
  TcpReply reply;
  std::string line = ReadLineUntil(deadline);
  if (!HasCode(line)) {
    // No numbered reply: keep the whole line as its text.
    reply.lines.push_back(std::move(line));
    return reply;
  }
  // The three characters are digits, so stoi cannot fail; "250-Hello" gives 250.
  reply.code = std::stoi(line.substr(0, 3));
  size_t bytes = 0;
  for (;;) {
    // Sizes exclude the line ends; the limit is checked before the line is stored.
    bytes += line.size();
    if (bytes > kMaxReplyBytes) {
      Close();
      throw EIdTooManyReplyLines();
    }
    // Lines without a code inside a multi-line reply are text as a whole.
    bool coded = HasCode(line);
    // "250 OK" and "250" end the reply, "250-X" does not; later codes are not compared with the
    // first.
    bool last = coded && !(line.size() > 3 && line[3] == '-');
    // "250-Hello" is stored as "Hello", "250" as empty text, an uncoded line whole.
    reply.lines.push_back(!coded ? line : line.size() > 4 ? line.substr(4) : std::string());
    if (last) return reply;
    // Checked after storing, so a reply of exactly max_reply_lines_ lines passes only if its last
    // line ends it.
    if (reply.lines.size() >= max_reply_lines_) {
      Close();
      throw EIdTooManyReplyLines();
    }
    line = ReadLineUntil(deadline);
  }
}

TcpReply TcpLineClient::SendCmd(std::string_view command) {
  WriteLine(command);
  return GetReply();
}

// An uncoded reply has code 0, which passes only if 0 is listed.
TcpReply TcpLineClient::SendCmd(std::string_view command, std::initializer_list<int> accepted) {
  TcpReply reply = SendCmd(command);
  if (std::find(accepted.begin(), accepted.end(), reply.code) == accepted.end()) {
    throw EIdReplyRFCError(reply.code, reply.Text());
  }
  return reply;
}

}  // namespace ostrel::platform
