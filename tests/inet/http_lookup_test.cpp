// Requests to a host name while it is being looked up, with the name server
// stand-in of lookup_shim.h: nothing is asked beyond this machine.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>

#include "platform/inet/http_client.h"
#include "platform/inet/inet_errors.h"
#include "tests/inet/support/lookup_shim.h"
#include "tests/inet/support/scripted_server.h"
#include "tests/support/thread_switches.h"

namespace ostrel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ScriptedServer;

// Waits (20 s at most) until `done` holds.
template <typename Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 2000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

using test::ThreadSwitches;

class HttpLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::ShimActive()) << "a lookup could leave the machine";
  }
  void TearDown() override { testing::ReleaseLookups(); }
};

// The lookup never answers within the test; neither do the time-outs run
// out. The request sleeps while it waits, and a Cancel() ends it at once,
// without waiting for the lookup.
TEST_F(HttpLookupTest, ACancelEndsARequestWhoseHostIsStillBeingLookedUp) {
  ScriptedServer gateway([](ScriptedServer::Conn& c) { c.DrainUntilClosed(2000); });
  HttpClient client;
  client.SetConnectTimeout(60000);
  client.SetReadTimeout(600000);
  auto cancel = std::make_shared<CancelSignal>();
  client.SetCancelSignal(cancel);
  std::atomic<pid_t> tid{0};
  std::atomic<int> code{0};
  std::atomic<bool> ended{false};
  const int before = testing::LookupsStarted();
  std::thread request([&] {
    tid = static_cast<pid_t>(::gettid());
    try {
      client.Get("http://gw.never.lookup.test:" + std::to_string(gateway.Port()) + "/sms");
    } catch (const EIdSocketError& e) {
      code = e.Code();
    } catch (const std::exception& e) {
      ADD_FAILURE() << typeid(e).name() << ": " << e.what();
    }
    ended = true;
  });
  ASSERT_TRUE(WaitFor([&] { return testing::LookupsStarted() > before && tid != 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into its wait, on any machine
  const long switches = ThreadSwitches(tid);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // A wait that looked each second would have switched three times.
  EXPECT_LE(ThreadSwitches(tid) - switches, 1);
  const Clock::time_point cancelled = Clock::now();
  cancel->Cancel();
  // The lookup gives up after 30 s; the request does not wait for it.
  EXPECT_TRUE(WaitFor([&] { return ended.load(); }));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelled);
  std::printf("cancel during the lookup: the request ended after %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(testing::LookupsRunning(), 1);  // given up, not ended
  testing::ReleaseLookups();
  request.join();
  EXPECT_EQ(code.load(), 10004);
  EXPECT_EQ(gateway.Connections(), 0);
}

}  // namespace
}  // namespace ostrel::platform
