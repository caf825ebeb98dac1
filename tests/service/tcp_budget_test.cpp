#include "service/tcp_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "platform/host/descriptor_share.h"
#include "service/descriptor_split.h"
#include "tests/support/soft_open_file_limit.h"

namespace ostrel::service {
namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

TEST(TcpBudget, CapFollowsTheDescriptorsLeftAfterFilesAndAlarms) {
  struct Case {
    std::uint64_t limit;
    std::size_t open_now, alarms;
    TcpBudget want;  // kept, for_alarms, max_connections, max_draining
  } cases[] = {
      // systemd's soft limit, no alarm channel: 1,024 less 44 kept, 1/16 closing.
      {1024, 12, 0, {44, 0, 919, 61}},
      // 500 alarms would want 2,000: they get half of what is left.
      {1024, 12, 500, {534, 490, 460, 30}},
      // The unit's limit: every figure whole, the cap at its ceiling.
      {65536, 12, 500, {2044, 2000, 1024, 64}},
      {kUnlimited, 12, 500, {2044, 2000, 1024, 64}},
      {20000, 40, 10, {112, 40, 1024, 64}},
      {200, 20, 0, {52, 0, 139, 9}},
      // Less than is kept: one connection at a time still.
      {40, 12, 500, {44, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "limit " << c.limit << " open " << c.open_now << " alarms " << c.alarms);
    const TcpBudget b = TcpBudgetFor(c.limit, c.open_now, c.alarms);
    EXPECT_EQ(b.kept, c.want.kept);
    EXPECT_EQ(b.for_alarms, c.want.for_alarms);
    EXPECT_EQ(b.max_connections, c.want.max_connections);
    EXPECT_EQ(b.max_draining, c.want.max_draining);
  }
}

// Whatever the limit, connections served and closing never reach what is kept.
TEST(TcpBudget, ConnectionsNeverTakeWhatIsKept) {
  for (std::uint64_t limit = 64; limit <= 70000; limit += limit < 2200 ? 1 : 97) {
    for (std::size_t alarms : {0, 1, 50, 500}) {
      const TcpBudget b = TcpBudgetFor(limit, 25, alarms);
      ASSERT_LE(b.kept + b.max_connections + b.max_draining, limit)
          << "limit " << limit << " alarms " << alarms;
      ASSERT_GE(b.max_connections, 1u);
    }
  }
}

TEST(TcpBudget, LineSaysTheLimitWhereItCameFromAndTheCap) {
  const TcpBudget b{44, 0, 919, 61};
  EXPECT_EQ(TcpBudgetText({1024, 1024, 1024}, b),
            "Open file limit 1024 (hard limit 1024): at most 919 TCP SysLog connections at once, "
            "61 more closing; 44 descriptors kept for files and listeners, 0 for alarms.");
  const TcpBudget wide{2044, 2000, 1024, 64};
  EXPECT_EQ(TcpBudgetText({65536, kUnlimited, 1024}, wide),
            "Open file limit 65536 (raised from 1024, hard limit unlimited): at most 1024 TCP "
            "SysLog connections at once, 64 more closing; 44 descriptors kept for files and "
            "listeners, 2000 for alarms.");
  // A limit below what is kept promises no connection.
  const TcpBudget none = TcpBudgetFor(12, 10, 0);
  EXPECT_EQ(TcpBudgetText({12, 12, 12}, none),
            "Open file limit 12 (hard limit 12): too low for TCP SysLog connections beside the "
            "42 descriptors kept for files and listeners and 0 for alarms; raise it.");
  // Two descriptors past what is kept: one connection and one closing.
  const TcpBudget one = TcpBudgetFor(44, 10, 0);
  EXPECT_EQ(TcpBudgetText({44, 44, 44}, one),
            "Open file limit 44 (hard limit 44): at most 1 TCP SysLog connections at once, 1 more "
            "closing; 42 descriptors kept for files and listeners, 0 for alarms.");
  // Without TCP the line says the limit alone.
  EXPECT_EQ(OpenFileLimitText({65536, 65536, 1024}),
            "Open file limit 65536 (raised from 1024, hard limit 65536)");
}

// Derived once, the split follows what it depends on: each change moves
// descriptors between the connections and the alarms as a start with the
// new settings would; a follow without a change does nothing, and the soft
// limit is read again only when asked.
TEST(DescriptorSplit, FollowsTheAlarmsThatMayRunAndTheOpenFileLimit) {
  test::SoftOpenFileLimit soft(1024);
  platform::TIdTCPServer tcp;
  foundation::Settings s;
  s.SysLogTCPEnable = true;
  s.NoConcurrentAlarm = 500;  // no channel enabled: none may run
  {
    TDescriptorSplit split(tcp);
    const std::string start = split.Derive(s);
    const TcpBudget none = split.Budget();
    EXPECT_EQ(none.for_alarms, 0u);
    EXPECT_EQ(start, TcpBudgetText(platform::CurrentOpenFileLimit(), none));
    const std::size_t files = none.kept - kKeptForFiles;
    EXPECT_FALSE(split.Follow(s, true));

    struct Step {
      const char* what;
      std::function<void(foundation::Settings&)> change;
      rlim_t soft;
      bool pending;  // alarms still waiting or running
      std::size_t alarms;
      bool changed;
    } steps[] = {
        {"the first channel enabled", [](foundation::Settings& x) { x.SmsEnable = true; }, 1024,
         false, 500, true},
        {"NoConcurrentAlarm lowered", [](foundation::Settings& x) { x.NoConcurrentAlarm = 20; },
         1024, false, 20, true},
        {"the soft limit raised", [](foundation::Settings&) {}, 2048, false, 20, true},
        // Those waiting keep their share until they have run.
        {"every channel disabled, alarms still pending",
         [](foundation::Settings& x) { x.SmsEnable = false; }, 2048, true, 20, false},
        {"the last of them ended", [](foundation::Settings&) {}, 2048, false, 0, true},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      step.change(s);
      soft.Set(step.soft);
      const platform::OpenFileLimit limit = platform::CurrentOpenFileLimit();
      const TcpBudget want = TcpBudgetFor(limit.soft, files, step.alarms);
      const std::optional<std::string> line = split.Follow(s, true, step.pending);
      ASSERT_EQ(line.has_value(), step.changed);
      if (line) {
        EXPECT_EQ(*line, TcpBudgetText(limit, want));
      }
      const TcpBudget b = split.Budget();
      EXPECT_EQ(b.kept, want.kept);
      EXPECT_EQ(b.for_alarms, want.for_alarms);
      EXPECT_EQ(b.max_connections, want.max_connections);
      EXPECT_EQ(b.max_draining, want.max_draining);
      EXPECT_EQ(platform::AlarmDescriptors().Limit(), want.for_alarms);
      EXPECT_EQ(tcp.DescriptorSlots.load(), want.max_connections);
      EXPECT_EQ(tcp.MaxDraining.load(), want.max_draining);
      // The table already holds all the split may fill.
      EXPECT_GE(platform::DescriptorTableSize(),
                want.kept + want.max_connections + want.max_draining);
      EXPECT_FALSE(split.Follow(s, true, step.pending));
    }
    // A changed limit is seen only when it is read.
    soft.Set(1024);
    EXPECT_FALSE(split.Follow(s));
    EXPECT_TRUE(split.Follow(s, true));
  }
  // The share is the split's: without it, no limit.
  EXPECT_EQ(platform::AlarmDescriptors().Limit(), platform::DescriptorShare::kNoLimit);
}

}  // namespace
}  // namespace ostrel::service
