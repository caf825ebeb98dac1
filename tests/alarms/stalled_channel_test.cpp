// A channel whose peer never answers next to syslog forwarding at a steady
// rate: the stalled alarms keep to their share of the pool, and the forwards
// still reach a real UDP socket on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "alarms/alarm_work_item.h"
#include "alarms/thread_syslog.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "platform/msgwin/msgwin.h"
#include "syslog/sender.h"

namespace ostrel::alarms {
namespace {

using namespace std::chrono_literals;

// A datagram socket on 127.0.0.1 with room for every forward of the test.
class UdpSink {
 public:
  UdpSink() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int size = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpSink() { ::close(fd_); }
  UdpSink(const UdpSink&) = delete;
  UdpSink& operator=(const UdpSink&) = delete;
  int Port() const { return port_; }
  // Reads what has come; the distinct "fwd=<n>" numbers seen so far.
  const std::set<int>& Drain() {
    char buf[2048];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      const std::string text(buf, static_cast<std::size_t>(n));
      const auto at = text.find("fwd=");
      if (at != std::string::npos) seen_.insert(std::stoi(text.substr(at + 4)));
    }
    return seen_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::set<int> seen_;
};

// An alarm whose peer never answers: it ends only when cancelled.
class StalledAlarm : public TAlarmWorkItem {
 protected:
  void Execute() override {
    Begin();
    std::unique_lock guard(lock_);
    woken_.wait(guard, [this] { return stop_; });
    Fail("[stalled]");
  }
  void CancelRunning() noexcept override {
    TAlarmWorkItem::CancelRunning();
    std::lock_guard guard(lock_);
    stop_ = true;
    woken_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable woken_;
  bool stop_ = false;
};

TEST(StalledChannel, ForwardsAtASteadyRateStillGoOutBesideAStalledChannel) {
  constexpr int kMessages = 2000;  // 2 s at 1,000 a second
  UdpSink sink;
  concurrency::TZoThreadPoolManager pool;
  pool.SetMaxPooled(500);  // the service's defaults
  pool.SetMaxQueueLength(1000);
  pool.SetMaxQueuedTime(600);
  int forwards_done = 0, forwards_sent = 0;
  pool.OnWorkItemDone = [&](concurrency::TZoThreadPoolManager&, concurrency::TZoTPWorkItem& item) {
    if (auto* fwd = dynamic_cast<ThreadSysLog*>(&item)) {
      ++forwards_done;
      forwards_sent += fwd->Succeeded ? 1 : 0;
    }
  };
  const auto start = std::chrono::steady_clock::now();
  for (int m = 0; m < kMessages; ++m) {
    // Each message gives an alarm on both channels, as the fan-out does.
    pool.Schedule(std::make_unique<StalledAlarm>());
    pool.Schedule(std::make_unique<ThreadSysLog>(
        std::make_unique<syslog::TIdSysLog>(), "127.0.0.1", sink.Port(), 5000, syslog::sfKernel,
        syslog::slEmergency, "disk full fwd=" + std::to_string(m)));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(m + 1));
    platform::PumpPendingMessages();
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (forwards_done < kMessages && std::chrono::steady_clock::now() < deadline) {
    platform::PumpPendingMessages();
    platform::WaitForWindowMessage(10);
  }
  ASSERT_EQ(forwards_done, kMessages);
  std::size_t received = sink.Drain().size();
  for (int i = 0; i < 100 && received < kMessages; ++i) {
    std::this_thread::sleep_for(10ms);
    received = sink.Drain().size();
  }
  EXPECT_GE(forwards_sent, kMessages * 99 / 100);
  EXPECT_GE(received, static_cast<std::size_t>(kMessages * 99 / 100));
  EXPECT_EQ(0, pool.CancelAll());
  EXPECT_TRUE(pool.WaitUntilIdle(60000));
}

}  // namespace
}  // namespace ostrel::alarms
