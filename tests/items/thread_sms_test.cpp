// ThreadSMS against a real SMSC (the npm `smpp` server): the whole road, every
// failure the SMSC or the network can give, the text rules on the wire, and
// no relay, thread or descriptor left behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "alarms/thread_sms.h"
#include "platform/msgwin/msgwin.h"
#include "platform/threadpool/system_thread_pool.h"
#include "tests/items/item_runner.h"
#include "tests/items/smsc_peer.h"
#include "tests/smpp/watchdog.h"
#include "tests/support/reserved_port.h"

namespace ostrel::items_test {
namespace {

using namespace std::chrono_literals;
using alarms::ThreadSMS;

// A relay that counts the live ones, so a test sees every relay freed.
class CountedRelay : public smpp::TtcSMSCRelaySMPP {
 public:
  CountedRelay() { ++live; }
  ~CountedRelay() override { --live; }
  static std::atomic<int> live;
};
std::atomic<int> CountedRelay::live{0};

struct SmsArgs {
  std::string host = "127.0.0.1";
  int port = 0;
  bool use_auth = true;
  std::string username = "ostrel";
  std::string password = "secret";
  std::string oa = "4470";
  std::string dest = "447700900123";
  std::string text = "host1 Kernel Error disk full";
  int version = 0x34;
  std::string system_type = "ALARM";
  int ton = 1, npi = 1, dest_ton = 1, dest_npi = 1, orig_ton = 5, orig_npi = 0;
  int timeout = 5000;
};

std::unique_ptr<ThreadSMS> MakeItem(const SmsArgs& a) {
  return std::make_unique<ThreadSMS>(std::make_unique<CountedRelay>(), a.host, a.port, a.use_auth,
                                     a.username, a.password, a.oa, a.dest, a.text, a.version,
                                     a.system_type, a.ton, a.npi, a.dest_ton, a.dest_npi,
                                     a.orig_ton, a.orig_npi, a.timeout);
}

// A loopback port nobody listens on; no other test process gets it.
int PortNobodyListensOn() { return test::ReservePort(); }

const char kConnectFailed[] =
    "[ERR00801 : SMPP Connection Failed, please make sure SMPP URL and port are correct. : ";
const char kBindFailed[] =
    "[ERR00802 : SMPP Binding Failed, please make sure username, password, TON/NPI/System "
    "Type/Version/OA are correct. : ";
const char kSendFailed[] =
    "[ERR00803 : SMPP Sending Failed, please make sure Dest TON/NPI and Orig TON/NPI are "
    "correct. : ";

class ThreadSmsTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(CountedRelay::live.load(), 0); }
  smpp::testing::Watchdog dog_{120s, "ThreadSMS test"};
};

TEST_F(ThreadSmsTest, ConstructorKeepsCredentialsOnlyWithAuthenticationAndDefaultsTheTimeout) {
  SmsArgs a;
  a.timeout = 0;
  auto with = MakeItem(a);
  EXPECT_EQ(with->Username, "ostrel");
  EXPECT_EQ(with->Password, "secret");
  EXPECT_EQ(with->ResponseTimeout, 5000);
  EXPECT_FALSE(with->Succeeded);
  EXPECT_EQ(with->ResultMessage, "");
  a.use_auth = false;
  a.timeout = 1234;
  auto without = MakeItem(a);
  EXPECT_EQ(without->Username, "");
  EXPECT_EQ(without->Password, "");
  EXPECT_EQ(without->ResponseTimeout, 1234);
}

TEST_F(ThreadSmsTest, HappyRoadBindsSubmitsUnbindsAndCloses) {
  SmscPeer smsc;
  ASSERT_GT(smsc.port(), 0) << "the npm smpp peer did not start; run scripts/setup";
  SmsArgs a;
  a.port = smsc.port();
  a.text = "host1 Kernel Error disk caf\xC3\xA9 [90%] @ \xE2\x82\xAC";
  ItemRunner runner;
  const Outcome o = runner.Run(MakeItem(a));
  EXPECT_EQ(o.done, 1);
  EXPECT_TRUE(o.succeeded);
  EXPECT_EQ(o.status_text, "Sent");
  EXPECT_EQ(o.result_message, "[SMPP Alarm Sent Succeed]");

  ASSERT_TRUE(smsc.WaitFor("close"));
  const std::string bind = smsc.First("bind_transmitter");
  EXPECT_EQ(SmscPeer::Field(bind, "system_id"), "ostrel") << bind;
  EXPECT_EQ(SmscPeer::Field(bind, "password"), "secret") << bind;
  EXPECT_EQ(SmscPeer::Field(bind, "system_type"), "ALARM") << bind;
  EXPECT_EQ(SmscPeer::Field(bind, "interface_version"), "52") << bind;
  EXPECT_EQ(SmscPeer::Field(bind, "addr_ton"), "1") << bind;
  EXPECT_EQ(SmscPeer::Field(bind, "address_range"), "4470") << bind;
  const std::string submit = smsc.First("submit_sm");
  EXPECT_EQ(SmscPeer::Field(submit, "destination_addr"), "447700900123") << submit;
  EXPECT_EQ(SmscPeer::Field(submit, "source_addr"), "4470") << submit;
  EXPECT_EQ(SmscPeer::Field(submit, "source_addr_ton"), "5") << submit;
  EXPECT_EQ(SmscPeer::Field(submit, "source_addr_npi"), "0") << submit;
  EXPECT_EQ(SmscPeer::Field(submit, "registered_delivery"), "1") << submit;
  EXPECT_EQ(SmscPeer::Field(submit, "data_coding"), "0") << submit;
  // GSM 03.38, one septet per octet: é 05, [ 1B3C, ] 1B3E, @ 00, € 1B65.
  EXPECT_EQ(SmscPeer::Field(submit, "octets"),
            "686f737431204b65726e656c204572726f72206469736b2063616605201b3c3930251b3e2000201b65")
      << submit;
  EXPECT_EQ(smsc.Count("unbind"), 1);
  EXPECT_EQ(smsc.Count("connect"), 1);
}

TEST_F(ThreadSmsTest, RefusedBindGivesItsStatusAndStillDisconnects) {
  SmscPeer smsc("13");
  ASSERT_GT(smsc.port(), 0);
  SmsArgs a;
  a.port = smsc.port();
  ItemRunner runner;
  const Outcome o = runner.Run(MakeItem(a));
  EXPECT_FALSE(o.succeeded);
  EXPECT_EQ(o.status_text, "Error");
  EXPECT_EQ(o.result_message, std::string(kBindFailed) + "13]");
  ASSERT_TRUE(smsc.WaitFor("close"));
  EXPECT_EQ(smsc.Count("submit_sm"), 0);
  EXPECT_EQ(smsc.Count("unbind"), 0);  // not bound: nothing to unbind
}

TEST_F(ThreadSmsTest, SilentSubmitTimesOutThenUnbindsAndCloses) {
  SmscPeer smsc("0", "silent");
  ASSERT_GT(smsc.port(), 0);
  SmsArgs a;
  a.port = smsc.port();
  a.timeout = 400;
  ItemRunner runner;
  const Outcome o = runner.Run(MakeItem(a));
  EXPECT_FALSE(o.succeeded);
  EXPECT_EQ(o.status_text, "Error");
  EXPECT_EQ(o.result_message, std::string(kSendFailed) + "-1]");
  ASSERT_TRUE(smsc.WaitFor("close"));
  EXPECT_EQ(smsc.Count("submit_sm"), 1);
  EXPECT_EQ(smsc.Count("unbind"), 1);
}

TEST_F(ThreadSmsTest, SubmitRefusedBySmscGivesItsStatus) {
  SmscPeer smsc("0", "69");
  ASSERT_GT(smsc.port(), 0);
  SmsArgs a;
  a.port = smsc.port();
  ItemRunner runner;
  const Outcome o = runner.Run(MakeItem(a));
  EXPECT_EQ(o.result_message, std::string(kSendFailed) + "69]");
  ASSERT_TRUE(smsc.WaitFor("close"));
  EXPECT_EQ(smsc.Count("unbind"), 1);
}

TEST_F(ThreadSmsTest, RefusedPortGivesTheWindowsSocketNumber) {
  const int port = PortNobodyListensOn();
  ASSERT_GT(port, 0);
  SmsArgs a;
  a.port = port;
  ItemRunner runner;
  const Outcome o = runner.Run(MakeItem(a));
  EXPECT_FALSE(o.succeeded);
  EXPECT_EQ(o.status_text, "Error");
  EXPECT_EQ(o.result_message, std::string(kConnectFailed) + "10061]");
}

TEST_F(ThreadSmsTest, AuthenticationOffBindsWithEmptySystemIdAndPassword) {
  SmscPeer smsc;
  ASSERT_GT(smsc.port(), 0);
  SmsArgs a;
  a.port = smsc.port();
  a.use_auth = false;
  ItemRunner runner;
  EXPECT_TRUE(runner.Run(MakeItem(a)).succeeded);
  ASSERT_TRUE(smsc.WaitFor("bind_transmitter"));
  const std::string bind = smsc.First("bind_transmitter");
  EXPECT_EQ(SmscPeer::Field(bind, "system_id"), "") << bind;
  EXPECT_EQ(SmscPeer::Field(bind, "password"), "") << bind;
}

struct WireCase {
  const char* name;
  std::string text;
  std::string octets;  // hex as received by the SMSC
};

TEST_F(ThreadSmsTest, TextsReachTheSmscAsGsmOctetsCutToOneMessage) {
  SmscPeer smsc;
  ASSERT_GT(smsc.port(), 0);
  const std::string a159(159, 'a');
  std::string hex_a159;
  for (int i = 0; i < 159; ++i) hex_a159 += "61";
  std::string hex_x160;
  for (int i = 0; i < 160; ++i) hex_x160 += "78";
  std::string hex_brace80;
  for (int i = 0; i < 80; ++i) hex_brace80 += "1b28";
  std::string long_mixed;
  for (int i = 0; i < 60; ++i) long_mixed += "abcdefgh[\xE2\x82\xAC";  // 600 characters
  std::string hex_mixed;
  for (int i = 0; i < 13; ++i) hex_mixed += "61626364656667681b3c1b65";  // 12 septets each
  hex_mixed += "61626364";                                               // 156 + 4 = 160

  const WireCase cases[] = {
      {"utf8",
       "caf\xC3\xA9 \xE2\x82\xAC"
       "5 \xC3\x87",
       "63616605201b653520"
       "09"},
      {"cp1252",
       "caf\xE9 \x80"
       "5 \xC7",
       "63616605201b653520"
       "09"},
      // 600 characters: cut to 160 septets, never inside an escape pair.
      {"long_plain", std::string(600, 'x'), hex_x160},
      {"escape_at_the_cut", a159 + "\xE2\x82\xAC" + std::string(440, 'b'), hex_a159},
      {"escapes_only", std::string(600, '{'), hex_brace80},
      {"long_mixed", long_mixed, hex_mixed},
  };
  ItemRunner runner;
  SmsArgs a;
  a.port = smsc.port();
  int submits = 0;
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    a.text = c.text;
    const Outcome o = runner.Run(MakeItem(a));
    EXPECT_EQ(o.result_message, "[SMPP Alarm Sent Succeed]");
    ASSERT_TRUE(smsc.WaitFor("submit_sm", ++submits));
    std::string submit;
    int seen = 0;
    for (const auto& l : smsc.lines()) {
      if (SmscPeer::Field(l, "command") == "submit_sm" && ++seen == submits) submit = l;
    }
    const std::string octets = SmscPeer::Field(submit, "octets");
    EXPECT_EQ(octets, c.octets) << submit;
    EXPECT_LE(octets.size(), 320u);
  }
}

TEST_F(ThreadSmsTest, FiftyAlarmsLeaveNoRelayThreadOrDescriptor) {
  SmscPeer smsc;
  ASSERT_GT(smsc.port(), 0);
  auto& system_pool = platform::SystemThreadPool::Instance();
  system_pool.SetIdleTimeout(std::chrono::minutes(10));  // workers stay put while we count
  ItemRunner runner;
  runner.pool.SetMaxPooled(8);
  SmsArgs a;
  a.port = smsc.port();
  // Warm up, so the pool's and the system pool's own threads exist.
  for (int i = 0; i < 8; ++i) runner.Schedule(MakeItem(a));
  ASSERT_TRUE(runner.Wait());
  const int threads_before =
      CountEntries("/proc/self/task") - static_cast<int>(system_pool.WorkerCount());
  const int fds_before = CountEntries("/proc/self/fd");

  for (int i = 0; i < 50; ++i) runner.Schedule(MakeItem(a));
  ASSERT_TRUE(runner.Wait());
  int sent = 0;
  for (const auto& [id, o] : runner.outcomes) sent += o.succeeded && o.done == 1 ? 1 : 0;
  EXPECT_EQ(sent, 58);
  EXPECT_EQ(CountedRelay::live.load(), 0);
  // A joined thread can stay listed in /proc for a moment, and a descriptor
  // may be closed just after its item's report: give both a short while to
  // settle. A real leak never does.
  auto settled = [](const auto& count, int expected) {
    int now = count();
    for (int i = 0; i < 200 && now != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now = count();
    }
    return now;
  };
  EXPECT_EQ(settled(
                [&] {
                  return CountEntries("/proc/self/task") -
                         static_cast<int>(system_pool.WorkerCount());
                },
                threads_before),
            threads_before);
  EXPECT_EQ(settled([] { return CountEntries("/proc/self/fd"); }, fds_before), fds_before);
  ASSERT_TRUE(smsc.WaitFor("close", 58));
  system_pool.SetIdleTimeout(std::chrono::seconds(10));
}

TEST_F(ThreadSmsTest, RelaysMadeOnAListenerThreadLeaveNothingInItsQueue) {
  // As in the collector: items are made on a receiving thread that never
  // serves window messages, run on the pool, and freed on this thread.
  SmscPeer smsc;
  ASSERT_GT(smsc.port(), 0);
  ItemRunner runner;
  SmsArgs a;
  a.port = smsc.port();
  std::mutex mu;
  std::condition_variable cv;
  bool scheduled = false, checked = false, leftover = true;
  std::thread listener([&] {
    for (int i = 0; i < 20; ++i) runner.Schedule(MakeItem(a));
    std::unique_lock<std::mutex> lock(mu);
    scheduled = true;
    cv.notify_all();
    cv.wait(lock, [&] { return checked; });
    platform::WindowMessage msg;
    leftover = platform::PeekWindowMessage(msg);
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return scheduled; });
  }
  ASSERT_TRUE(runner.Wait());
  EXPECT_EQ(CountedRelay::live.load(), 0);
  {
    std::lock_guard<std::mutex> lock(mu);
    checked = true;
  }
  cv.notify_all();
  listener.join();
  EXPECT_FALSE(leftover) << "a relay left a message on the listener thread";
  int sent = 0;
  for (const auto& [id, o] : runner.outcomes) sent += o.succeeded ? 1 : 0;
  EXPECT_EQ(sent, 20);
}

TEST_F(ThreadSmsTest, ItemsThatNeverRunFreeTheirRelaysAndSayWhy) {
  SmsArgs a;
  a.port = 9;  // never contacted
  ItemRunner runner;
  // Cancelled before the run: Execute is skipped.
  for (int i = 0; i < 3; ++i) {
    auto item = MakeItem(a);
    item->Cancel();
    runner.Schedule(std::move(item));
  }
  ASSERT_TRUE(runner.Wait());
  // The loop that ran them lingers a moment for more and would take the next
  // ones past the closed gate (a loaded machine makes that moment long): wait
  // until it has ended and every worker of the system pool is idle.
  auto& system = platform::SystemThreadPool::Instance();
  const auto limit = std::chrono::steady_clock::now() + 20s;  // a watchdog
  while (system.IdleWorkerCount() < system.WorkerCount()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "a pool loop never ended";
    std::this_thread::sleep_for(1ms);
  }
  {
    // Still waiting for a system pool thread when the pool goes.
    platform::ScopedSystemPoolPause hold;
    for (int i = 0; i < 3; ++i) runner.Schedule(MakeItem(a));
    EXPECT_EQ(CountedRelay::live.load(), 3);
    runner.pool.Destroy();
  }
  ASSERT_EQ(runner.outcomes.size(), 6u);
  for (const auto& [id, o] : runner.outcomes) {
    EXPECT_EQ(o.done, 1) << id;
    EXPECT_EQ(o.status, concurrency::wisCanceled) << id;
    EXPECT_FALSE(o.succeeded) << id;
    EXPECT_EQ(o.status_text, "Error") << id;
    // Cancelled unrun, as at a stop: the reason a running one gives too.
    EXPECT_EQ(o.result_message, "[Socket Error # 10004 Interrupted system call.]") << id;
  }
  EXPECT_EQ(CountedRelay::live.load(), 0);
}

}  // namespace
}  // namespace ostrel::items_test
