/*
 * Runs a burst against an OstrelService whose HTTP-SMS alarm points at a local gateway that
 * answers late. It also counts the service's syslog forwards. SlowGateway's accept thread polls in
 * 50 ms steps so it sees stop_, and each connection gets a thread of its own. RunAlarmBurst starts
 * the gateway, the counter and the service, sends UDP and TCP traffic together, and waits until
 * both counts have stood still for 3 s. It then stops the service and reads the gateway, the
 * counter and the failure lines of the system log.
 */
#include "bench/service/burst.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/service/counters.h"
#include "bench/service/receivers.h"
#include "bench/service/traffic.h"

namespace ostrel::bench {
namespace {

// An HTTP gateway on 127.0.0.1 that answers every request 200 after 50 ms,
// one thread per connection, all joined when it goes.
class SlowGateway {
 public:
  // The zeroed address leaves port 0, so the kernel picks a free loopback port, and getsockname
  // reads it back for Port().
  SlowGateway() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1024);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { Accept(); });
  }
  // stop_ is set first so Accept leaves within one 50 ms poll. Joining accept_ before taking the
  // lock means no thread is added while the answering threads are joined. Each of them ends within
  // a 10 s read wait plus the 50 ms delay.
  ~SlowGateway() {
    stop_ = true;
    accept_.join();
    std::lock_guard<std::mutex> hold(lock_);
    for (std::thread& t : answering_) t.join();
    ::close(fd_);
  }
  SlowGateway(const SlowGateway&) = delete;
  SlowGateway& operator=(const SlowGateway&) = delete;

  int Port() const { return port_; }
  std::size_t Answered() const { return answered_.load(); }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      // Any accept error only leads to another poll round.
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard<std::mutex> hold(lock_);
      answering_.emplace_back([this, c] { Answer(c); });
    }
  }
  void Answer(int c) {
    std::string request;
    char buf[4096];
    // Reads until the blank line that ends the headers; any body is ignored. A 10 s silence or a
    // closed peer ends the read early.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) break;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // Only a complete request gets the delayed reply. answered_ counts only replies sent in full.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    if (request.find("\r\n\r\n") != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
      if (::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(reply.size())) {
        answered_.fetch_add(1);
      }
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> answered_{0};
  std::mutex lock_;
  std::vector<std::thread> answering_;
  std::thread accept_;
};

}  // namespace

BurstResult RunAlarmBurst(const std::filesystem::path& service, const std::filesystem::path& dir,
                          std::size_t first_seq) {
  SlowGateway gateway;
  // The messages are numbered first_seq to first_seq + 959, so this size holds every one of them.
  ForwardCounter forwards(first_seq + 960);
  const std::string http = "[HTTP-SMS Alarm]\nEnable=1\nMethod=Get\nURL=http://127.0.0.1:" +
                           std::to_string(gateway.Port()) +
                           "/send?to=$MSISDN&text=$MESSAGE\nMSISDN FieldValue=0400\n";
  Receiver r = StartOstrel(service, dir, forwards.Port(), http);
  BurstResult result;
  // A service that is not ready within 30 s leaves every count at 0.
  if (!r.WaitReady(30)) return result;
  {
    // TCP takes the upper half of the numbers (first_seq + 480 on), and UDP takes first_seq to
    // first_seq + 479.
    TcpTraffic tcp(r.tcp_port, first_seq + 480, 480, 1);
    SendUdp(r.udp_port, first_seq, 480, 0);
    // Until the gateway and the forwards have been quiet for 3 s.
    std::size_t last = 0;
    auto last_change = Clock::now();
    while (Clock::now() - last_change < std::chrono::seconds(3)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::size_t now = gateway.Answered() + forwards.Received();
      if (now != last) {
        last = now;
        last_change = Clock::now();
      }
    }
  }
  // The log is read only after the service has exited, so no more failure lines can follow.
  r.process->Stop();
  result.http_answered = gateway.Answered();
  result.forwarded = forwards.Received();
  const AlarmFailures failures = CountAlarmFailures(r.system_log);
  result.refused = failures.refused;
  result.failed = failures.other;
  return result;
}

}  // namespace ostrel::bench
