/*
 * Counts what the receivers produced. LineCounter reads a growing file from where its last call
 * stopped. CountAlarmFailures sorts a log's alarm failure lines into refusals and other failures.
 * ForwardCounter runs a thread that drains a loopback UDP socket in batches and, under lock_,
 * keeps the first arrival time of each message number for Arrivals.
 */
#include "bench/service/counters.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace ostrel::bench {

// An unreadable file returns the last count unchanged. The 1 MiB buffer is static, shared by every
// LineCounter. The loop also handles the final short read, where read fails but gcount is
// positive. Only '\n' bytes count, so a last line without one is not counted yet.
std::size_t LineCounter::Count() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return lines_;
  in.seekg(static_cast<std::streamoff>(offset_));
  static char buf[1 << 20];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i) lines_ += buf[i] == '\n';
    offset_ += static_cast<std::size_t>(got);
  }
  return lines_;
}

AlarmFailures CountAlarmFailures(const std::filesystem::path& log, const std::string& channel) {
  // With channel "SysLog" the tag is "Alarming Message - SysLog :"; with an empty channel, plain
  // "Alarming Message" matches every channel.
  const std::string tag = "Alarming Message" + (channel.empty() ? "" : " - " + channel + " :");
  std::ifstream in(log);
  std::string line;
  AlarmFailures f;
  while (std::getline(in, line)) {
    if (line.find(tag) == std::string::npos) continue;
    std::size_t n = 1;
    const std::size_t more = line.find(" and ");
    if (more != std::string::npos && line.find(" more like it", more) != std::string::npos) {
      // The number starts 5 characters past " and ": a line with "and 12 more like it" adds 12, so
      // it counts 13.
      n += std::strtoul(line.c_str() + more + 5, nullptr, 10);
    }
    const bool refused = line.find("queue is too long") != std::string::npos ||
                         line.find("Maximum wait time exceeded") != std::string::npos;
    (refused ? f.refused : f.other) += n;
  }
  return f;
}

// Every slot starts at the epoch, which Loop and Arrivals treat as not arrived.
ForwardCounter::ForwardCounter(std::size_t max_seq) : arrived_(max_seq) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // SO_RCVBUFFORCE needs CAP_NET_ADMIN. Without it, the plain SO_RCVBUF request is capped by the
  // system maximum.
  const int size = 32 << 20;  // the counter must never be the one that drops
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  thread_ = std::thread([this] { Loop(); });
}

ForwardCounter::~ForwardCounter() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

// Each round takes up to 64 datagrams into 2048-byte slots; longer ones are cut short. The headers
// are rebuilt each round because recvmmsg writes into them. The 50 ms poll lets stop_ be seen.
void ForwardCounter::Loop() {
  constexpr int kBatch = 64;
  std::vector<char> buffer(kBatch * 2048);
  std::vector<iovec> iov(kBatch);
  std::vector<mmsghdr> msgs(kBatch);
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {buffer.data() + i * 2048, 2048};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = ::recvmmsg(fd_, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (got <= 0) continue;
    // One timestamp serves the whole batch.
    const auto now = Clock::now();
    std::lock_guard g(lock_);
    for (int i = 0; i < got; ++i) {
      const long seq = SeqOf(buffer.data() + i * 2048, msgs[i].msg_len);
      // Numbers that fail to parse (negative) or lie beyond max_seq are ignored.
      if (seq < 0 || static_cast<std::size_t>(seq) >= arrived_.size()) continue;
      // Only the first copy of a number is timed and counted, so duplicates leave received_ alone.
      if (arrived_[static_cast<std::size_t>(seq)] == Clock::time_point{}) {
        arrived_[static_cast<std::size_t>(seq)] = now;
        received_++;
      }
    }
  }
}

// Copies the slots under the lock. first + count must not exceed max_seq.
std::vector<Clock::time_point> ForwardCounter::Arrivals(std::size_t first, std::size_t count) {
  std::lock_guard g(lock_);
  return {arrived_.begin() + static_cast<std::ptrdiff_t>(first),
          arrived_.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

}  // namespace ostrel::bench
