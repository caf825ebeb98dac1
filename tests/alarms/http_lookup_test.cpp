// HTTP-SMS alarms to a gateway named by a host name, with the name server
// stand-in of tests/inet/support/lookup_shim.h: nothing is asked beyond this
// machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alarms/alarm_builders.h"
#include "alarms/thread_url.h"
#include "concurrency/zo_thread_pool_manager.h"
#include "platform/host/descriptor_share.h"
#include "platform/net/socket_errors.h"
#include "tests/alarms/pool_runner.h"
#include "tests/alarms/run_item.h"
#include "tests/inet/support/lookup_shim.h"
#include "tests/inet/support/peer_process.h"
#include "tests/support/descriptors_taken.h"

namespace ostrel::alarms {
namespace {

namespace t = ostrel::testing;

template <typename Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 2000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// As a pool thread runs it.
void RunOnNewThread(TAlarmWorkItem& item) {
  std::thread([&item] { testing::RunExecute(item); }).join();
}

foundation::Settings NamedGateway(const std::string& host, int port) {
  foundation::Settings s;
  s.HttpSmsURL = "http://" + host + ":" + std::to_string(port) + "/sms?text=$MESSAGE";
  s.HttpSmsMethod = "Get";
  s.HttpSmsTimeout = 20000;
  s.HttpSmsReadTimeout = 20000;
  return s;
}

class HttpAlarmLookup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(t::ShimActive()) << "a lookup could leave the machine"; }
  void TearDown() override { t::ReleaseLookups(); }
};

// What a run holds while its gateway's name is looked up (the wait and the
// resolver's socket) and after (the transfer and libcurl's wake-up pair) is
// never more than the three it is counted for: with those three free it
// sends; with fewer it says that no descriptor was left, never a wrong host.
TEST_F(HttpAlarmLookup, AtTheOpenFileLimitARunOpensNoMoreThanItIsCountedFor) {
  const std::string dir = t::MakeTempDir();
  t::PeerProcess gateway{{"/usr/bin/python3", t::SourceDir() + "/tests/peers/http/http_peer.py",
                          "--out", dir + "/requests.txt"}};
  const foundation::Settings s = NamedGateway("gw.slow.lookup.test", gateway.Port());
  const std::string shortage =
      "[" + MakeHttpSmsAlarm(s, "text")->URL +
      ":0 HTTP Alarm Connection Error:" + platform::DescriptorShortageText() + "]";
  // Once with descriptors to spare, and once refused by the alarms' share:
  // the sanitizer's check of an object's type probes memory through a pipe
  // the first time it meets it, which it could not open at the limit.
  auto spare = MakeHttpSmsAlarm(s, "text");
  RunOnNewThread(*spare);
  EXPECT_TRUE(spare->Succeeded) << spare->ResultMessage;
  {
    platform::DescriptorShare& share = platform::AlarmDescriptors();
    const size_t limit = share.Limit();
    share.SetLimit(share.Held());
    auto refused = MakeHttpSmsAlarm(s, "text");
    RunOnNewThread(*refused);
    share.SetLimit(limit);
    EXPECT_EQ(refused->ResultMessage, shortage);
  }
  size_t sent = 1;
  for (size_t free = 0; free <= ThreadURL::kRunDescriptors; ++free) {
    SCOPED_TRACE(std::to_string(free) + " free");
    std::unique_ptr<ThreadURL> item = MakeHttpSmsAlarm(s, "text");
    {
      test::DescriptorsTaken left(free);
      ASSERT_TRUE(left.ok());
      RunOnNewThread(*item);
    }
    if (free == ThreadURL::kRunDescriptors) {
      EXPECT_TRUE(item->Succeeded) << item->ResultMessage;
      EXPECT_EQ(item->ResultMessage, "[HTTP Alarm Sent Succeed]");
      ++sent;
    } else {
      EXPECT_FALSE(item->Succeeded);
      EXPECT_EQ(item->ResultMessage, shortage);
    }
    EXPECT_EQ(t::ReadLines(dir + "/requests.txt").size(), sent);
  }
}

// A stop's cancel ends an alarm whose gateway's name is still being looked
// up, without waiting for the lookup; the lookup keeps the run's descriptors
// counted until it ends.
TEST_F(HttpAlarmLookup, AStopsCancelEndsAnAlarmWhileItsGatewayIsLookedUp) {
  const foundation::Settings s = NamedGateway("gw.never.lookup.test", 80);
  concurrency::TZoThreadPoolManager pool;
  std::vector<testing::DoneItem> done;
  pool.OnWorkItemDone = [&](concurrency::TZoThreadPoolManager&, concurrency::TZoTPWorkItem& w) {
    done.push_back(testing::Capture(w));
  };
  platform::DescriptorShare& share = platform::AlarmDescriptors();
  const size_t held = share.Held();
  const int before = t::LookupsStarted();
  pool.Schedule(MakeHttpSmsAlarm(s, "text"));
  ASSERT_TRUE(WaitFor([&] { return t::LookupsStarted() > before; }));
  pool.CancelAll();
  // The lookup gives up after 30 s.
  ASSERT_TRUE(pool.WaitUntilIdle(5000)) << "the cancel waited for the lookup";
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0].succeeded);
  EXPECT_EQ(done[0].status, concurrency::wisCanceled);
  EXPECT_NE(done[0].result.find("10004 Interrupted"), std::string::npos) << done[0].result;
  EXPECT_EQ(share.Held(), held + ThreadURL::kRunDescriptors);
  t::ReleaseLookups();
  EXPECT_TRUE(WaitFor([&] { return share.Held() == held; }));
}

}  // namespace
}  // namespace ostrel::alarms
