// The bound on each phase of the stop: a phase that overruns is named in the
// log once, one that ends in time is not; the service's watch then ends the
// process with the program's last line and the exit code it was ending with.
#include "service/stop_watch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "service/service_messages.h"
#include "tests/service/service_env.h"

namespace ostrel::service {
namespace {

using namespace std::chrono_literals;

std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(StopWatch, OnlyAPhaseThatOverrunsItsBoundIsNamed) {
  struct Case {
    const char* what;
    std::chrono::milliseconds bound, takes;
    bool named;
  };
  const Case cases[] = {
      {"a quick phase", 5000ms, 10ms, false},
      {"a stuck phase", 50ms, 600ms, true},
  };
  test::CollectorFolder folder;
  {
    TStopWatch watch(/*end_code=*/std::nullopt);
    for (const Case& c : cases) {
      watch.Phase(c.what, c.bound);
      std::this_thread::sleep_for(c.takes);
    }
    watch.Idle();
    EXPECT_EQ(watch.Overruns(), 1);
  }
  const auto log = folder.SystemLog();
  for (const Case& c : cases) {
    EXPECT_EQ(Count(log, "[WARMING] " + StopPhaseOverrunText(c.what, c.bound.count(), false)),
              c.named ? 1u : 0u)
        << c.what << ": " << ::testing::PrintToString(log);
  }
}

// A stuck stop ends the process with the code the program was ending with:
// a stop that was asked for with 0, one after a failure with the failure's
// code, so the unit's restart policy sees the failure.
TEST(StopWatch, TheServicesWatchEndsAStuckStopWithTheExitCodeItWasEndingWith) {
  struct Case {
    const char* end;
    int code;
  };
  const Case cases[] = {{"a stop that was asked for", 0}, {"a failure", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.end) + ", exit code " + std::to_string(c.code));
    test::CollectorFolder folder;
    const pid_t child = ::fork();  // no other thread runs here
    ASSERT_GE(child, 0);
    if (child == 0) {
      TStopWatch watch(c.code);
      watch.Phase("a wait that never ends", 100ms);
      for (;;) ::pause();
    }
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + 30s;  // watchdog, not a speed check
    pid_t r = 0;
    while ((r = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(10ms);
    }
    if (r == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the stuck stop did not end the process";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    const auto log = folder.SystemLog();
    ASSERT_GE(log.size(), 2u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[log.size() - 2],
              "[WARMING] " + StopPhaseOverrunText("a wait that never ends", 100, true));
    EXPECT_EQ(log.back(), "[INFO] " + std::string(kApplicationStops));
  }
}

}  // namespace
}  // namespace ostrel::service
