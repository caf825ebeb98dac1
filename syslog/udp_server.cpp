#include "syslog/udp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "platform/net/socket_errors.h"
#include "syslog/errors.h"

namespace ostrel::syslog {
namespace {

// The kernel buffer asked for when the setting is smaller: bursts of
// datagrams wait there while the handler writes its lines.
constexpr int kPreferredReceiveBuffer = 4 * 1024 * 1024;

// Datagrams taken per receive call, bounded in bytes of buffer.
constexpr std::size_t kMaxBatch = 64;
constexpr std::size_t kBatchBytes = 1024 * 1024;

// Bytes of datagrams received and not yet handled, at most.
constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;

[[noreturn]] void ThrowErrno(int err) {
  throw EIdSocketError(platform::WinsockErrorFromErrno(err));
}

int ReadReceiveBuffer(int fd) {
  int bytes = 0;
  socklen_t len = sizeof bytes;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &len) != 0) return 0;
  return bytes;
}

// Raises the socket's receive buffer to at least `wanted` bytes when the
// system allows it, and towards kPreferredReceiveBuffer within the system
// cap; only `wanted` may pass the cap (forced variant, when we may).
void RaiseReceiveBuffer(int fd, int wanted) {
  const int preferred = wanted > kPreferredReceiveBuffer ? wanted : kPreferredReceiveBuffer;
  if (ReadReceiveBuffer(fd) < preferred) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &preferred, sizeof preferred);
  }
  if (ReadReceiveBuffer(fd) >= wanted) return;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
  if (ReadReceiveBuffer(fd) >= wanted) return;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted);
}

bool IsTransientReceiveError(int err) {
  return err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNREFUSED ||
         err == ENOMEM || err == ENOBUFS || err == EHOSTUNREACH || err == ENETUNREACH;
}

}  // namespace

TIdSyslogServer::TIdSyslogServer() = default;

TIdSyslogServer::~TIdSyslogServer() { Stop(); }

void TIdSyslogServer::SetOnSyslog(TOnSyslogEvent handler) {
  if (OnListenerThread()) {
    throw std::logic_error("TIdSyslogServer: OnSyslog cannot change while listening");
  }
  std::lock_guard<std::mutex> lock(control_);
  if (active_.load() || listener_.joinable()) {
    throw std::logic_error("TIdSyslogServer: OnSyslog cannot change while listening");
  }
  on_syslog_ = std::move(handler);
}

void TIdSyslogServer::SetOnListenerFailed(TOnListenerFailed handler) {
  if (OnListenerThread()) {
    throw std::logic_error("TIdSyslogServer: OnListenerFailed cannot change while listening");
  }
  std::lock_guard<std::mutex> lock(control_);
  if (active_.load() || listener_.joinable()) {
    throw std::logic_error("TIdSyslogServer: OnListenerFailed cannot change while listening");
  }
  on_listener_failed_ = std::move(handler);
}

void TIdSyslogServer::SetOnBatchEnd(TOnBatchEndEvent handler) {
  if (OnListenerThread()) {
    throw std::logic_error("TIdSyslogServer: OnBatchEnd cannot change while listening");
  }
  std::lock_guard<std::mutex> lock(control_);
  if (active_.load() || listener_.joinable()) {
    throw std::logic_error("TIdSyslogServer: OnBatchEnd cannot change while listening");
  }
  on_batch_end_ = std::move(handler);
}

void TIdSyslogServer::SetClock(LocalClock clock) {
  if (OnListenerThread()) {
    throw std::logic_error("TIdSyslogServer: the clock cannot change while listening");
  }
  std::lock_guard<std::mutex> lock(control_);
  if (active_.load() || listener_.joinable()) {
    throw std::logic_error("TIdSyslogServer: the clock cannot change while listening");
  }
  clock_ = clock ? std::move(clock) : LocalClock(LocalNow);
}

bool TIdSyslogServer::OnListenerThread() const {
  return std::this_thread::get_id() == listener_id_.load();
}

void TIdSyslogServer::SetActive(bool active) {
  if (OnListenerThread()) {
    // Inside OnSyslog: the listener cannot join itself.
    if (active) throw std::logic_error("TIdSyslogServer: cannot restart from its own handler");
    Stop();
    return;
  }
  if (active) {
    Start();
  } else {
    Stop();
  }
}

void TIdSyslogServer::Start() {
  std::lock_guard<std::mutex> lock(control_);
  if (active_.load()) return;
  JoinThreads();  // stopped from its own handler earlier: finish that stop now
  socket_.Reset();
  wake_.Reset();

  // A port that does not fit 16 bits must not wrap onto another one.
  if (default_port_ < 0 || default_port_ > 65535) throw EIdSocketError(platform::kWsaEaddrnotavail);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(default_port_));
  if (inet_pton(AF_INET, bind_address_.c_str(), &local.sin_addr) != 1) {
    throw EIdSocketError(platform::kWsaEaddrnotavail);
  }

  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.Valid()) ThrowErrno(errno);
  const int buffer_size = buffer_size_ < 1 ? kDefaultBufferSize : buffer_size_;
  RaiseReceiveBuffer(sock.Get(), buffer_size);
  if (::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ThrowErrno(errno);
  }
  sockaddr_in bound{};
  socklen_t bound_len = sizeof bound;
  if (getsockname(sock.Get(), reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    ThrowErrno(errno);
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Valid()) ThrowErrno(errno);

  TIdSocketHandle binding;
  binding.IP = bind_address_;
  binding.Port = ntohs(bound.sin_port);

  stop_requested_.store(false);
  bound_port_.store(binding.Port);
  receive_buffer_bytes_.store(ReadReceiveBuffer(sock.Get()));
  queue_ = std::make_unique<DatagramQueue>(kMaxQueuedBytes);
  active_.store(true);  // before the threads: the listener clears it if it has to give up
  try {
    listener_ = std::thread(&TIdSyslogServer::Listen, this, binding);
    receiver_ = std::thread(&TIdSyslogServer::Receive, this, sock.Get(), wake.Get(), buffer_size);
  } catch (...) {
    stop_requested_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.Get(), &one, sizeof one);
    queue_->Close();
    JoinThreads();
    active_.store(false);
    bound_port_.store(0);
    receive_buffer_bytes_.store(0);
    throw;
  }
  socket_ = std::move(sock);
  wake_ = std::move(wake);
}

void TIdSyslogServer::JoinThreads() {
  if (receiver_.joinable()) receiver_.join();
  if (listener_.joinable()) listener_.join();
  listener_id_.store(std::thread::id());
}

void TIdSyslogServer::Stop() {
  if (OnListenerThread()) {
    stop_requested_.store(true);
    active_.store(false);
    bound_port_.store(0);
    receive_buffer_bytes_.store(0);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
    queue_->Close();
    return;  // the listener ends once the handler returns; joined later
  }
  std::lock_guard<std::mutex> lock(control_);
  active_.store(false);
  if (!listener_.joinable()) return;
  stop_requested_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
  queue_->Close();
  JoinThreads();
  queue_.reset();
  socket_.Reset();
  wake_.Reset();
  bound_port_.store(0);
  receive_buffer_bytes_.store(0);
}

// The receiving thread: one poll, then as many datagrams as are waiting,
// several per call, each call's worth queued for the listener as one batch.
void TIdSyslogServer::Receive(int socket_fd, int wake_fd, int buffer_size) {
  DatagramQueue& queue = *queue_;
  try {
    const std::size_t size = static_cast<std::size_t>(buffer_size);
    const std::size_t batch = std::clamp<std::size_t>(kBatchBytes / size, 1, kMaxBatch);
    std::vector<char> buffer(batch * size);
    std::vector<iovec> iov(batch);
    std::vector<sockaddr_in> peers(batch);
    std::vector<mmsghdr> msgs(batch);
    for (std::size_t i = 0; i < batch; ++i) {
      iov[i] = {buffer.data() + i * size, size};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &peers[i];
    }
    pollfd fds[2] = {{socket_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    bool ended = false;
    int error = 0;
    while (!stop_requested_.load() && !ended) {
      // No time-out: a stop writes the wake descriptor, so an idle listener sleeps.
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      if (stop_requested_.load() || fds[1].revents != 0) break;
      if (fds[0].revents == 0) continue;
      for (;;) {
        for (std::size_t i = 0; i < batch; ++i) {
          msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
          msgs[i].msg_hdr.msg_flags = 0;
        }
        const int got =
            ::recvmmsg(socket_fd, msgs.data(), static_cast<unsigned>(batch), MSG_DONTWAIT, nullptr);
        if (got < 0) {
          ended = !IsTransientReceiveError(errno);
          if (ended) error = errno;
          break;
        }
        if (got > 0) {
          DatagramBatch received = queue.Empty();
          for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            const std::uint32_t length = msgs[i].msg_len;
            // The parse keeps the first kMaxMessageLength bytes; the buffer may cut sooner.
            if (length > TIdSysLogMessage::kMaxMessageLength ||
                (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
              cut_.fetch_add(1, std::memory_order_relaxed);
            }
            received.items.push_back(
                {static_cast<std::uint32_t>(received.bytes.size()), length, peers[i]});
            received.bytes.append(buffer.data() + i * size, length);
          }
          if (!queue.Push(std::move(received))) {
            ended = true;  // stopping
            break;
          }
        }
        if (static_cast<std::size_t>(got) < batch) break;
      }
    }
    if (error != 0 && !stop_requested_.load()) {
      ListenerFailed(EIdSocketError(platform::WinsockErrorFromErrno(error)).what());
    }
  } catch (const std::exception& e) {
    ListenerFailed(e.what());  // nothing may leave the thread
  } catch (...) {
    ListenerFailed("unknown failure");
  }
  queue.Finish();
}

// The listener thread: every queued batch in turn, then the batch end.
void TIdSyslogServer::Listen(TIdSocketHandle binding) {
  listener_id_.store(std::this_thread::get_id());
  DatagramQueue& queue = *queue_;
  try {
    TIdSysLogMessage message(clock_);
    in_addr last_peer{};
    bool have_peer = false;
    DatagramBatch batch;
    while (!stop_requested_.load() && queue.Pop(batch)) {
      for (const ReceivedDatagram& d : batch.items) {
        if (stop_requested_.load()) break;
        if (!have_peer || d.peer.sin_addr.s_addr != last_peer.s_addr) {
          char peer_ip[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, &d.peer.sin_addr, peer_ip, sizeof peer_ip);
          binding.PeerIP = peer_ip;
          last_peer = d.peer.sin_addr;
          have_peer = true;
        }
        binding.PeerPort = ntohs(d.peer.sin_port);
        HandleDatagram(message, batch.bytes.data() + d.offset, d.size, binding);
      }
      if (!batch.items.empty()) EndBatch();
      queue.Recycle(std::move(batch));
      batch = DatagramBatch();
    }
  } catch (...) {
    // Nothing may leave the thread; listening simply ends.
  }
  active_.store(false);
}

void TIdSyslogServer::EndBatch() {
  try {
    if (on_batch_end_) on_batch_end_(*this);
  } catch (...) {
    // Like a failing OnSyslog: the next batch is handled as usual.
  }
}

void TIdSyslogServer::HandleDatagram(TIdSysLogMessage& message, const char* data, std::size_t size,
                                     const TIdSocketHandle& binding) {
  try {
    message.Msg().Clear();  // as new: a handler may have changed it
    message.LoadFromDatagram(std::string_view(data, size), binding.PeerIP);
    DoSyslog(message, binding);
  } catch (...) {
    // A failing handler costs its own datagram only.
  }
}

void TIdSyslogServer::DoSyslog(TIdSysLogMessage& message, const TIdSocketHandle& binding) {
  if (on_syslog_) on_syslog_(*this, message, binding);
}

void TIdSyslogServer::ListenerFailed(const std::string& reason) noexcept {
  try {
    if (on_listener_failed_) on_listener_failed_(reason);
  } catch (...) {
  }
}

}  // namespace ostrel::syslog
