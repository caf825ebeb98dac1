// A channel whose peer never answers next to syslog forwarding at a steady
// rate: the stalled alarms keep to their share of the pool, and the forwards
// still reach a real UDP socket on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "alarms/alarm_work_item.h"
#include "alarms/thread_syslog.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "platform/msgwin/msgwin.h"
#include "syslog/sender.h"
#include "tests/support/forward_sink.h"

namespace ostrel::alarms {
namespace {

using namespace std::chrono_literals;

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

// The stream keeps its pace while the forwards keep up; it never has more
// than kWindow forwards outstanding, far below their share of the room (250
// running, 500 waiting), so a machine too slow to send 1,000 a second (a
// sanitizer's build on a loaded machine) slows the stream instead of piling
// up forwards that the limits would rightly refuse. A stalled channel that
// kept the forwards from running or took their room still fails the checks.
TEST(StalledChannel, ForwardsAtASteadyRateStillGoOutBesideAStalledChannel) {
  constexpr int kMessages = 2000;  // 2 s at 1,000 a second
  constexpr int kWindow = 200;
  test::ForwardSink sink("fwd=");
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
  auto start = std::chrono::steady_clock::now();
  // Once the forwards gained nothing for 10 s the stream goes on at its pace.
  bool hold = true;
  for (int m = 0; m < kMessages; ++m) {
    if (hold && m - forwards_done >= kWindow) {
      const auto until = std::chrono::steady_clock::now() + 10s;
      const int done_before = forwards_done;
      while (m - forwards_done >= kWindow && std::chrono::steady_clock::now() < until) {
        platform::WaitForWindowMessage(10);
        platform::PumpPendingMessages();
      }
      hold = forwards_done != done_before;
      // The pace goes on from here, not as a burst catching up the wait.
      start = std::chrono::steady_clock::now() - std::chrono::milliseconds(m);
    }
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
  std::size_t received = sink.Count();
  for (int i = 0; i < 100 && received < kMessages; ++i) {
    std::this_thread::sleep_for(10ms);
    received = sink.Count();
  }
  EXPECT_GE(forwards_sent, kMessages * 99 / 100);
  EXPECT_GE(received, static_cast<std::size_t>(kMessages * 99 / 100));
  EXPECT_EQ(0, pool.CancelAll());
  EXPECT_TRUE(pool.WaitUntilIdle(60000));
}

}  // namespace
}  // namespace ostrel::alarms
