/*
 * Accepts IPv4 connections on a listener thread and runs each one on its own thread, holding the
 * entries in a list under mu_ along with the live_ and draining_ counts. The listener polls the
 * listening socket and an eventfd, which is written when a connection thread ends or the bounds
 * change; each such wake reaps finished entries and retries admission. When live connections minus
 * draining ones reach the slot count, the one with the oldest progress is evicted if it has been
 * idle for IdleAfter; otherwise newcomers stay in the backlog. Accept failures caused by missing
 * descriptors or memory start a doubling back-off. Pressure events are counted and reported once
 * per interval.
 */
#include "platform/tcpserver/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/net/socket_errors.h"
#include "platform/tcpserver/tcp_exceptions.h"

namespace ostrel::platform {

// One connection and its thread; the entry stays in entries_ after it finishes until ReapFinished
// joins the thread.
struct TIdTCPServer::Entry {
  std::unique_ptr<TcpConnection> connection;
  std::thread thread;
  // Set under mu_ by the connection thread, as its last change to the entry.
  bool finished = false;
  bool evicting = false;  // evicted to make room, still draining
};

TIdTCPServer::TIdTCPServer() {
  // A non-blocking counter: each Wake adds to it and one read in ListenLoop clears it, so several
  // wakes count as one.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TIdTCPServer::~TIdTCPServer() {
  try {
    SetActive(false);
  } catch (...) {
  }
  // After a Deactivate that timed out, connection threads may still be using this object, so the
  // destructor waits for all of them without limit.
  WaitForConnectionThreads();
  ::close(wake_fd_);
}

void TIdTCPServer::SetActive(bool active) {
  // Setting the current state again does nothing.
  if (active == active_) return;
  if (active)
    Activate();
  else
    Deactivate();
}

std::size_t TIdTCPServer::ConnectionCount() const {
  std::lock_guard lock(mu_);
  return live_;
}

void TIdTCPServer::SetDescriptorBounds(std::size_t descriptor_slots, std::size_t max_draining) {
  DescriptorSlots.store(descriptor_slots);
  MaxDraining.store(max_draining);
  Wake();  // newcomers waiting for a slot may fit now
}

void TIdTCPServer::Wake() noexcept {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void TIdTCPServer::Activate() {
  // Non-blocking: the listener may look for a waiting connection that has
  // gone meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw EIdSocketError(WinsockErrorFromErrno(errno));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port is converted before the range check, but the check comes before bind, so a port
  // outside 0 to 65535 is refused with kWsaEinval; with port 0 the system picks one, and
  // getsockname below stores the real port in bound_port_.
  addr.sin_port = htons(static_cast<std::uint16_t>(DefaultPort));
  if (DefaultPort < 0 || DefaultPort > 65535 ||
      ::inet_pton(AF_INET, BindAddress.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    throw EIdSocketError(kWsaEinval);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    throw EIdSocketError(WinsockErrorFromErrno(err));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  listen_fd_ = fd;
  bound_port_.store(ntohs(addr.sin_port));
  stopping_.store(false);
  // Pressure counters from an earlier activation start afresh.
  pressure_ = {};
  pressure_start_ms_ = -1;
  try {
    // If the thread cannot be created, the socket is closed and active_ stays false.
    listener_ = std::thread([this] { ListenLoop(); });
  } catch (...) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    bound_port_.store(0);
    throw;
  }
  active_ = true;
}

void TIdTCPServer::Deactivate() {
  // The listener sees stopping_ after the wake and leaves its loop; it must be joined before
  // listen_fd_ is closed under it.
  stopping_.store(true);
  Wake();
  listener_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  bound_port_.store(0);
  active_ = false;

  bool all_ended;
  {
    std::unique_lock lock(mu_);
    // Every running connection gets StopDrainTime as its drain bound; the whole wait lasts
    // TerminateWaitTime ms, with negatives treated as 0.
    for (auto& e : entries_)
      if (!e->finished) e->connection->StopReading(StopDrainTime);
    all_ended = idle_.wait_for(
        lock, std::chrono::milliseconds(TerminateWaitTime > 0 ? TerminateWaitTime : 0),
        [this] { return live_ == 0; });
  }
  // Threads that ended are joined; those still running stay in entries_ for the destructor.
  ReapFinished();
  if (!all_ended) throw EIdTerminateThreadTimeout();
}

void TIdTCPServer::WaitForConnectionThreads() {
  {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return live_ == 0; });
  }
  ReapFinished();
}

void TIdTCPServer::ReapFinished() {
  std::list<std::unique_ptr<Entry>> done;
  {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if ((*it)->finished) {
        auto next = std::next(it);
        // splice moves the node without copying, so the joins below run after mu_ is released.
        done.splice(done.end(), entries_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (auto& e : done) e->thread.join();
}

void TIdTCPServer::ListenLoop() {
  // While newcomers wait, wait_ms is the time Admit asked for, or -1 to wait only for a wake.
  bool waiting = false;  // newcomers are left in the backlog
  int wait_ms = -1;
  while (!stopping_.load()) {
    int timeout = waiting ? wait_ms : -1;
    bool backing_off = false;
    if (backoff_until_ms_ >= 0) {
      const std::int64_t left = backoff_until_ms_ - TcpConnection::NowMs();
      backing_off = left > 0;
      // The poll timeout is the shortest of the idle wait, what is left of the back-off, and the
      // time until the pressure report; -1 waits only for events.
      if (backing_off && (timeout < 0 || left < timeout)) timeout = static_cast<int>(left);
    }
    const int report = ReportPressure();
    if (report >= 0 && (timeout < 0 || report < timeout)) timeout = report;
    // While newcomers wait, or after an accept failed for want of resources,
    // the listener is not watched (it stays readable); a connection ending
    // wakes the loop, as does the time one turns idle or the back-off ends.
    pollfd fds[2] = {{waiting || backing_off ? -1 : listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0) {
      // EINTR retries at once; anything else (ENOMEM) is given a moment
      // instead of spinning the thread.
      if (errno != EINTR) ::poll(nullptr, 0, 10);
      continue;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t n;
      [[maybe_unused]] auto r = ::read(wake_fd_, &n, sizeof n);
      // Runs on every wake, including those from SetDescriptorBounds.
      ReapFinished();
      backoff_until_ms_ = -1;  // a connection ended: its descriptor is free
    }
    if (stopping_.load()) break;
    if (backoff_until_ms_ >= 0) {
      // Once it has ended, the listener is looked at by the next poll.
      if (backoff_until_ms_ <= TcpConnection::NowMs()) backoff_until_ms_ = -1;
      continue;
    }
    // While waiting, Admit is tried again on every wake or timeout without looking at the
    // listener.
    if (waiting || (fds[0].revents & POLLIN)) {
      const bool was_waiting = waiting;
      waiting = !Admit(wait_ms);
      // Counted once per stretch of waiting, not once per retry.
      if (waiting && !was_waiting) CountPressure(&TcpPressure::waits);
    }
  }
}

// mark is only valid when a victim is returned; finished and already-evicting entries are skipped,
// and on a tie the earlier entry in the list wins, because the comparison is strict.
TIdTCPServer::Entry* TIdTCPServer::OldestProgress(std::int64_t& mark) {
  Entry* victim = nullptr;
  for (auto& e : entries_) {
    if (e->finished || e->evicting) continue;
    const std::int64_t progress = e->connection->LastProgressMs();
    if (victim == nullptr || progress < mark) {
      victim = e.get();
      mark = progress;
    }
  }
  return victim;
}

void TIdTCPServer::EvictLocked(Entry& victim) {
  victim.evicting = true;
  ++draining_;
  victim.connection->Evict(StopDrainTime);
  evicted_.fetch_add(1);
  CountPressure(&TcpPressure::evicted);
}

bool TIdTCPServer::Admit(int& wait_ms) {
  {
    std::lock_guard lock(mu_);
    // For example, with 10 slots and 11 live connections of which 2 are draining, 9 is below 10,
    // so the newcomer is accepted without an eviction.
    if (live_ - draining_ >= Slots()) {
      std::int64_t oldest = 0;
      Entry* victim = OldestProgress(oldest);
      const std::size_t max_draining = DrainingLimit();
      // For example, with IdleAfter 30000 and the oldest progress 12000 ms ago, idle_in is 18000:
      // there is no eviction, and the loop looks again in 18000 ms (at most 60000).
      const std::int64_t idle_in =
          victim ? oldest + (IdleAfter > 0 ? IdleAfter : 0) - TcpConnection::NowMs() : -1;
      if (victim == nullptr || draining_ >= max_draining || idle_in > 0) {
        // A slot freeing wakes the loop; else look again once one is idle.
        wait_ms = victim != nullptr && idle_in > 0 && draining_ < max_draining
                      ? static_cast<int>(std::min<std::int64_t>(idle_in, 60000))
                      : -1;
        return false;
      }
      pollfd p{listen_fd_, POLLIN, 0};
      // A zero-timeout poll checks that a newcomer is still in the backlog, so no one is evicted
      // when no one is waiting; returning true ends the wait.
      if (::poll(&p, 1, 0) <= 0) return true;  // the newcomer has gone
      // Eviction only starts the drain; the victim still counts in live_, but draining_ takes it
      // off the slot count, so the accept below goes ahead.
      EvictLocked(*victim);
    }
  }
  Accept();
  return true;
}

void TIdTCPServer::CountPressure(std::uint64_t TcpPressure::*counter) {
  // The interval starts at its first counted event.
  if (pressure_start_ms_ < 0) pressure_start_ms_ = TcpConnection::NowMs();
  ++(pressure_.*counter);
}

// Returns the ms until the current interval ends, or -1 when nothing is pending or the report has
// just been sent.
int TIdTCPServer::ReportPressure() {
  if (pressure_start_ms_ < 0) return -1;
  const std::int64_t interval = PressureInterval > 0 ? PressureInterval : 1;
  const std::int64_t left = pressure_start_ms_ + interval - TcpConnection::NowMs();
  if (left > 0) return static_cast<int>(left);
  TcpPressure p = pressure_;
  p.interval_ms = interval;
  p.max_connections = Slots();
  {
    std::lock_guard lock(mu_);
    p.connections = live_ - draining_;
  }
  // The counters are reset before the handler runs; OnPressure is called without mu_, and anything
  // it throws is dropped.
  pressure_ = {};
  pressure_start_ms_ = -1;
  if (OnPressure) {
    try {
      OnPressure(p);
    } catch (...) {
    }
  }
  return -1;
}

void TIdTCPServer::Accept() {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Anything else: the newcomer has gone.
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) AcceptFailed(err);
    return;
  }
  // A successful accept sets the back-off back to its first step.
  backoff_ms_ = kFirstAcceptBackoffMs;
  char ip[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);

  // The entry is added and its thread started while mu_ is held, so RunConnection's own lock waits
  // until the entry is complete; ref stays valid because a unique_ptr in the list owns the entry.
  std::unique_lock lock(mu_);
  auto entry = std::make_unique<Entry>();
  entry->connection = std::make_unique<TcpConnection>(fd, ip, ntohs(peer.sin_port));
  Entry& ref = *entry;
  entries_.push_back(std::move(entry));
  ++live_;
  try {
    ref.thread = std::thread([this, &ref] { RunConnection(ref); });
  } catch (...) {
    // No thread for it: the one drop left, counted and reported.
    entries_.pop_back();
    --live_;
    lock.unlock();
    refused_.fetch_add(1);
    CountPressure(&TcpPressure::refused);
  }
}

void TIdTCPServer::AcceptFailed(int err) {
  // For example, if backoff_ms_ is 100, this failure waits 100 ms and the next one 200, doubling
  // up to kLastAcceptBackoffMs.
  backoff_until_ms_ = TcpConnection::NowMs() + backoff_ms_;
  backoff_ms_ = std::min(backoff_ms_ * 2, kLastAcceptBackoffMs);
  if (err == EMFILE || err == ENFILE) {
    CountPressure(&TcpPressure::no_descriptors);
    // Room for the next try, unless a connection is closing already: its
    // end gives a descriptor back and wakes the loop.
    std::lock_guard lock(mu_);
    std::int64_t oldest = 0;
    // Evicts only when nothing is draining and the oldest connection has made no progress for
    // IdleAfter ms.
    Entry* victim = draining_ == 0 ? OldestProgress(oldest) : nullptr;
    if (victim != nullptr && oldest + (IdleAfter > 0 ? IdleAfter : 0) <= TcpConnection::NowMs())
      EvictLocked(*victim);
  }
  if (OnAcceptError) {
    try {
      OnAcceptError(WinsockErrorFromErrno(err));
    } catch (...) {
    }
  }
}

void TIdTCPServer::RunConnection(Entry& entry) {
  TcpConnection& c = *entry.connection;
  try {
    // OnExecute repeats until the connection closes, the server stops or a handler throws; the
    // first exception goes to OnException and ends the connection.
    if (OnConnect) OnConnect(c);
    while (OnExecute && c.Connected() && !stopping_.load()) OnExecute(c);
  } catch (const std::exception& e) {
    try {
      if (OnException) OnException(c, e);
    } catch (...) {
    }
  } catch (...) {
  }
  try {
    // OnDisconnect runs for every connection, even after an exception.
    if (OnDisconnect) OnDisconnect(c);
  } catch (...) {
  }
  // The socket is shut down here but is closed only when ReapFinished destroys the entry.
  c.Disconnect();
  {
    std::lock_guard lock(mu_);
    entry.finished = true;
    --live_;
    // An evicted connection leaves the draining count as it ends, which frees its slot.
    if (entry.evicting) --draining_;
  }
  // idle_ wakes Deactivate and the destructor, which wait on live_; the eventfd makes the listener
  // reap this entry and retry admission.
  idle_.notify_all();
  Wake();
}

}  // namespace ostrel::platform
