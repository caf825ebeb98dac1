// Requests to a host name while it is being looked up, with the name server
// stand-in of lookup_shim.h: nothing is asked beyond this machine.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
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
#include "tests/inet/support/get_failure.h"
#include "tests/inet/support/lookup_shim.h"
#include "tests/inet/support/scripted_server.h"
#include "tests/support/soft_open_file_limit.h"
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

// A poll the kernel refuses while the name is looked up (it may not watch
// more descriptors than the open-file limit, here none) is a failure of the
// wait, as the same failure during the transfer is: never taken for an
// error of the host.
TEST_F(HttpLookupTest, AFailingPollDuringALookupEndsTheRequestWithItsError) {
  HttpClient client;
  client.SetConnectTimeout(60000);
  client.SetReadTimeout(60000);
  auto failure_of = [&](const std::string& url) { return testing::GetFailure(client, url); };
  // The same failure once before the limit: the sanitizer's check of an
  // object's type probes memory through a pipe the first time it meets it.
  EXPECT_EQ(failure_of("https://127.0.0.1/"),
            std::string(typeid(EIdHTTPError).name()) + ": Protocol https not supported.");
  // A signal without a handler that restarts: each one ends the wait's poll,
  // which is then called again under the lowered limit.
  struct sigaction wake {};
  wake.sa_handler = [](int) {};
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR2, &wake, &old), 0);
  std::atomic<bool> ended{false};
  std::atomic<bool> restored{false};
  std::string failure;
  const int before = testing::LookupsStarted();
  std::thread request([&] {
    failure = failure_of("http://gw.never.lookup.test/sms");
    ended = true;
    // Its end is checked by the sanitizer too, which needs a descriptor.
    while (!restored) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  const bool started = WaitFor([&] { return testing::LookupsStarted() > before; });
  {
    test::SoftOpenFileLimit none(0);
    // Until the request has ended (20 s at most), so one lands in its wait.
    for (int i = 0; i < 400 && started && !ended; ++i) {
      ::pthread_kill(request.native_handle(), SIGUSR2);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  restored = true;
  testing::ReleaseLookups();
  request.join();
  ::sigaction(SIGUSR2, &old, nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(failure,
            std::string(typeid(EIdHTTPError).name()) + ": Unrecoverable error in select/poll");
}

}  // namespace
}  // namespace ostrel::platform
