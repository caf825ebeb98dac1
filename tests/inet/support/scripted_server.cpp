/*
 * Implements the scripted loopback server. One background thread polls the listening socket and a
 * wake pipe, accepts one connection at a time, and runs the test's script on it through a Conn.
 * Conn buffers received bytes in pending_ and splits them into lines. It records every line it
 * returns in the server's mutex-guarded list, and each of its waits turns a deadline into poll
 * timeouts through Left. The destructor wakes the thread through the pipe, which ends Run between
 * connections, and then joins it.
 */
#include "tests/inet/support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace ostrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The result is clamped to 0 because a negative poll timeout would wait forever once the deadline
// has passed.
int Left(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}

}  // namespace

// Bytes after the first newline stay in pending_ for the next call, so several lines arriving in
// one segment are still returned one per call.
std::optional<std::string> ScriptedServer::Conn::ReadLine(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t eol = pending_.find('\n');
    if (eol != std::string::npos) {
      std::string line = pending_.substr(0, eol);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending_.erase(0, eol + 1);
      server_.Keep(line);
      return line;
    }
    pollfd p{fd_, POLLIN, 0};
    // A time-out or poll error gives nullopt just as a closed peer does, and pending_ keeps
    // whatever partial line it had.
    if (::poll(&p, 1, Left(deadline)) <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

// All lines share one deadline, and each gets its CR LF back, so the result ends in ".\r\n".
std::optional<std::string> ScriptedServer::Conn::ReadUntilDot(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string data;
  for (;;) {
    std::optional<std::string> line = ReadLine(Left(deadline));
    if (!line) return std::nullopt;
    data += *line + "\r\n";
    if (*line == ".") return data;
  }
}

bool ScriptedServer::Conn::Send(const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool ScriptedServer::Conn::PeerClosed(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int left = Left(deadline);
    int rc = ::poll(&p, 1, left);
    // A poll error counts as the peer having closed.
    if (rc < 0) return true;
    if (rc == 0) return false;
    char buf[4096];
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
    // A peer that keeps sending would keep a zero-timeout poll ready forever, so once the time is
    // used up the answer is "not closed".
    if (left == 0) return false;
  }
}

void ScriptedServer::Conn::DrainUntilClosed(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // ReadLine's nullopt on close or time-out ends the loop; the Left check stops a zero-timeout
  // read after the deadline.
  while (Left(deadline) > 0 && ReadLine(Left(deadline))) {
  }
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("scripted server cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, once port_ and the wake pipe are set.
  thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
  // The byte only takes effect at Run's next poll, so a script still running finishes first,
  // bounded by its own time-outs.
  char c = 0;
  (void)!::write(wake_[1], &c, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void ScriptedServer::Keep(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  received_.push_back(line);
}

std::vector<std::string> ScriptedServer::Received() {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

void ScriptedServer::Run() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is retried.
    if (::poll(p, 2, -1) < 0) continue;
    // The wake pipe is checked before accept, so shutdown wins over queued connections.
    if (p[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The count is taken before the script runs, so Connections() includes connections whose
    // script throws.
    connections_.fetch_add(1);
    Conn conn(fd, *this);
    try {
      script_(conn);
    } catch (...) {
      // A failing script only ends its connection.
    }
    ::close(fd);
  }
}

}  // namespace ostrel::testing
